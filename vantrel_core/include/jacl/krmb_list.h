#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

// Doubly linked lists holding copies of their values in heap nodes. A list owns its nodes and
// the value copies in them, never what a pointer value points to. Insertions return 1, or 0
// when a node cannot be allocated; a failed list-wide insertion leaves the list unchanged.

template <typename T> class KRMB_ListIter;

template <typename T> class KRMB_ListNode {
public:
  MSD_ALLOCATION_OPERATORS

  explicit KRMB_ListNode(T const& v) : pd_prev(nullptr), pd_next(nullptr), pd_value(v) {}
  virtual ~KRMB_ListNode() {}

  KRMB_ListNode(KRMB_ListNode const&) = delete;
  KRMB_ListNode& operator=(KRMB_ListNode const&) = delete;

  KRMB_ListNode* pd_prev;
  KRMB_ListNode* pd_next;
  T pd_value;
};

template <typename T> class KRMB_List {
public:
  MSD_ALLOCATION_OPERATORS

  virtual ~KRMB_List() {
    while (remove_start(nullptr)) {
    }
  }

  KRMB_List& operator=(KRMB_List const&) = delete;

  virtual int insert(T const& v) = 0;
  virtual int insert(KRMB_List<T> const& other) = 0;
  virtual int append(T const& v) = 0;
  virtual int append(KRMB_List<T> const& other) = 0;
  virtual int remove_head(T* out) { return remove_start(out); }
  virtual int remove_tail(T* out) { return remove_end(out); }

  // Removes the first node, from the head, whose value equals v.
  virtual int remove(T const& v) {
    for (KRMB_ListNode<T>* node = pd_head; node != nullptr; node = node->pd_next) {
      if (node->pd_value == v) {
        unlink(node);
        delete node;
        return 1;
      }
    }
    return 0;
  }

  virtual int contains(T const& v) const {
    for (KRMB_ListNode<T>* node = pd_head; node != nullptr; node = node->pd_next) {
      if (node->pd_value == v) {
        return 1;
      }
    }
    return 0;
  }

  virtual int head(T& out) const {
    if (pd_head == nullptr) {
      return 0;
    }
    out = pd_head->pd_value;
    return 1;
  }

  virtual int tail(T& out) const {
    if (pd_tail == nullptr) {
      return 0;
    }
    out = pd_tail->pd_value;
    return 1;
  }

  virtual Vantrel::ULong count() const { return pd_count; }

  int remove_start(T* out) {
    KRMB_ListNode<T>* node = pd_head;
    if (node == nullptr) {
      return 0;
    }
    if (out != nullptr) {
      *out = node->pd_value;
    }
    unlink(node);
    delete node;
    return 1;
  }

  int remove_end(T* out) {
    KRMB_ListNode<T>* node = pd_tail;
    if (node == nullptr) {
      return 0;
    }
    if (out != nullptr) {
      *out = node->pd_value;
    }
    unlink(node);
    delete node;
    return 1;
  }

protected:
  KRMB_List() noexcept : pd_head(nullptr), pd_tail(nullptr), pd_count(0) {}
  // Copies start empty; the derived copy constructor appends the values.
  KRMB_List(KRMB_List const&) noexcept : KRMB_List() {}

  static KRMB_ListNode<T>* first_node(KRMB_List const& list) noexcept { return list.pd_head; }

  // Links the chain first..last of n nodes in front of the head or behind the tail.
  void link_front(KRMB_ListNode<T>* first, KRMB_ListNode<T>* last, Vantrel::ULong n) noexcept {
    if (pd_head == nullptr) {
      pd_tail = last;
    } else {
      pd_head->pd_prev = last;
      last->pd_next = pd_head;
    }
    pd_head = first;
    pd_count += n;
  }

  void link_back(KRMB_ListNode<T>* first, KRMB_ListNode<T>* last, Vantrel::ULong n) noexcept {
    if (pd_tail == nullptr) {
      pd_head = first;
    } else {
      pd_tail->pd_next = first;
      first->pd_prev = pd_tail;
    }
    pd_tail = last;
    pd_count += n;
  }

  KRMB_ListNode<T>* pd_head;
  KRMB_ListNode<T>* pd_tail;
  Vantrel::ULong pd_count;

private:
  friend class KRMB_ListIter<T>;

  void unlink(KRMB_ListNode<T>* node) noexcept {
    if (node->pd_prev == nullptr) {
      pd_head = node->pd_next;
    } else {
      node->pd_prev->pd_next = node->pd_next;
    }
    if (node->pd_next == nullptr) {
      pd_tail = node->pd_prev;
    } else {
      node->pd_next->pd_prev = node->pd_prev;
    }
    node->pd_prev = node->pd_next = nullptr;
    --pd_count;
  }
};

template <typename T, typename Node> class KRMB_ListImp : public KRMB_List<T> {
public:
  KRMB_ListImp() noexcept = default;

  // On allocation failure the copy holds the values copied so far (see count()).
  KRMB_ListImp(KRMB_ListImp const& other) : KRMB_List<T>(other) {
    for (KRMB_ListNode<T>* node = this->first_node(other); node != nullptr; node = node->pd_next) {
      if (!local_append(node->pd_value)) {
        break;
      }
    }
  }

  int local_insert(T const& v) {
    Node* node = new Node(v);
    if (node == nullptr) {
      return 0;
    }
    this->link_front(node, node, 1);
    return 1;
  }

  int local_append(T const& v) {
    Node* node = new Node(v);
    if (node == nullptr) {
      return 0;
    }
    this->link_back(node, node, 1);
    return 1;
  }

  int insert(T const& v) override { return local_insert(v); }

  // The values of other, in other's order, ahead of the existing ones.
  int insert(KRMB_List<T> const& other) override {
    Chain chain;
    if (!copy_chain(other, chain)) {
      return 0;
    }
    if (chain.first != nullptr) {
      this->link_front(chain.first, chain.last, chain.n);
    }
    return 1;
  }

  int append(T const& v) override { return local_append(v); }

  int append(KRMB_List<T> const& other) override {
    Chain chain;
    if (!copy_chain(other, chain)) {
      return 0;
    }
    if (chain.first != nullptr) {
      this->link_back(chain.first, chain.last, chain.n);
    }
    return 1;
  }

private:
  struct Chain {
    KRMB_ListNode<T>* first = nullptr;
    KRMB_ListNode<T>* last = nullptr;
    Vantrel::ULong n = 0;
  };

  // Copies every value of other into a detached chain before anything is linked, so that a
  // list can take copies of itself and a failed allocation changes nothing.
  static int copy_chain(KRMB_List<T> const& other, Chain& chain) {
    for (KRMB_ListNode<T>* node = KRMB_ListImp::first_node(other); node != nullptr;
         node = node->pd_next) {
      Node* copy = new Node(node->pd_value);
      if (copy == nullptr) {
        while (chain.first != nullptr) {
          KRMB_ListNode<T>* next = chain.first->pd_next;
          delete chain.first;
          chain.first = next;
        }
        return 0;
      }
      if (chain.last == nullptr) {
        chain.first = copy;
      } else {
        chain.last->pd_next = copy;
        copy->pd_prev = chain.last;
      }
      chain.last = copy;
      ++chain.n;
    }
    return 1;
  }
};

template <typename T> class KRMB_ListNC : public KRMB_ListImp<T, KRMB_ListNode<T>> {
public:
  KRMB_ListNC() noexcept = default;
  KRMB_ListNC(KRMB_ListNC const& other) : KRMB_ListImp<T, KRMB_ListNode<T>>(other) {}
};

// Cursor over a list, starting on its head. A cursor that has run off either end stands on
// no node; the next step from there goes to the head (next) or the tail (prev). Removing the
// node a cursor stands on leaves the cursor dangling.
template <typename T> class KRMB_ListIter {
public:
  MSD_ALLOCATION_OPERATORS

  explicit KRMB_ListIter(KRMB_List<T> const& list) noexcept
      : pd_list(&list), pd_current(list.pd_head) {}
  virtual ~KRMB_ListIter() {}

  virtual int current(T& out) const {
    if (pd_current == nullptr) {
      return 0;
    }
    out = pd_current->pd_value;
    return 1;
  }

  virtual int current(T*& out) const {
    if (pd_current == nullptr) {
      return 0;
    }
    out = &pd_current->pd_value;
    return 1;
  }

  virtual int prev() {
    if (pd_current == nullptr) {
      pd_current = pd_list->pd_tail;
      return 0;
    }
    pd_current = pd_current->pd_prev;
    return 1;
  }

  virtual int next() {
    if (pd_current == nullptr) {
      pd_current = pd_list->pd_head;
      return 0;
    }
    pd_current = pd_current->pd_next;
    return 1;
  }

protected:
  KRMB_List<T> const* pd_list;
  KRMB_ListNode<T>* pd_current;
};

// A list of pointers of type P, kept as untyped pointers.
template <typename P, typename L, typename I> class KRMB_PtrList : public L {
public:
  KRMB_PtrList() noexcept = default;
  KRMB_PtrList(KRMB_PtrList const& other) : L(other) {}

  // The list-wide forms stay visible; the typed forms take the place of the untyped ones.
  using L::append;
  using L::insert;

  int insert(P p) { return untyped_list().insert(untyped(p)); }
  int append(P p) { return untyped_list().append(untyped(p)); }
  int remove(P p) { return untyped_list().remove(untyped(p)); }
  int contains(P p) const { return untyped_list().contains(untyped(p)); }

  int head(P& out) const {
    void* v = nullptr;
    if (!untyped_list().head(v)) {
      return 0;
    }
    out = static_cast<P>(v);
    return 1;
  }

  int tail(P& out) const {
    void* v = nullptr;
    if (!untyped_list().tail(v)) {
      return 0;
    }
    out = static_cast<P>(v);
    return 1;
  }

  int remove_head(P* out) {
    void* v = nullptr;
    if (!untyped_list().remove_head(&v)) {
      return 0;
    }
    if (out != nullptr) {
      *out = static_cast<P>(v);
    }
    return 1;
  }

  int remove_tail(P* out) {
    void* v = nullptr;
    if (!untyped_list().remove_tail(&v)) {
      return 0;
    }
    if (out != nullptr) {
      *out = static_cast<P>(v);
    }
    return 1;
  }

  static void* untyped(P p) noexcept { return const_cast<void*>(static_cast<void const*>(p)); }

private:
  KRMB_List<void*>& untyped_list() noexcept { return *this; }
  KRMB_List<void*> const& untyped_list() const noexcept { return *this; }
};

template <typename P>
class KRMB_PtrListNC : public KRMB_PtrList<P, KRMB_ListNC<void*>, KRMB_ListIter<void*>> {
public:
  KRMB_PtrListNC() noexcept = default;
  KRMB_PtrListNC(KRMB_PtrListNC const& other)
      : KRMB_PtrList<P, KRMB_ListNC<void*>, KRMB_ListIter<void*>>(other) {}
};

template <typename P, typename L, typename I> class KRMB_PtrListIter : public I {
public:
  explicit KRMB_PtrListIter(KRMB_PtrList<P, L, I> const& list) noexcept : I(list) {}

  using I::current;

  int current(P& out) const {
    void* v = nullptr;
    if (!I::current(v)) {
      return 0;
    }
    out = static_cast<P>(v);
    return 1;
  }
};

template <typename P>
class KRMB_PtrListIterNC : public KRMB_PtrListIter<P, KRMB_ListNC<void*>, KRMB_ListIter<void*>> {
public:
  explicit KRMB_PtrListIterNC(KRMB_PtrListNC<P> const& list) noexcept
      : KRMB_PtrListIter<P, KRMB_ListNC<void*>, KRMB_ListIter<void*>>(list) {}
};
