#pragma once

// Handle on a counted body of type T, which provides reference() and unreference(). Every
// handle that holds a body holds one reference on it; the handle's destructor gives it back,
// so classes derived from the handle must not unreference the body again.
template <typename T> class KRMB_Handle {
public:
  KRMB_Handle() noexcept : Body(nullptr) {}

  KRMB_Handle(KRMB_Handle const& other) noexcept : Body(other.Body) {
    if (Body != nullptr) {
      Body->reference();
    }
  }

  ~KRMB_Handle() {
    if (Body != nullptr) {
      Body->unreference();
    }
  }

  // The new body is referenced before the old one is let go, so that assigning a handle to
  // itself, or to another handle on the same body, never destroys the body.
  KRMB_Handle& operator=(KRMB_Handle const& other) noexcept { return operator=(other.Body); }

  KRMB_Handle& operator=(T* body) noexcept {
    if (body != nullptr) {
      body->reference();
    }
    if (Body != nullptr) {
      Body->unreference();
    }
    Body = body;
    return *this;
  }

protected:
  T* Body;
};
