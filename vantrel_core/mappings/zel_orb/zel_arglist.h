#pragma once

#include "oslayer/msd_alloc.h"
#include "vantrel_core/mappings/zel_orb/zel_arg.h"
#include "vantrel_core/mappings/zel_orb/zel_mapping.h"
#include "vantrel_core/plax/vantrel/arg_list.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <cstddef>
#include <new>

// The arguments of a list past its tenth: a chain of default arguments, newest first.
class _ZEL_ArgListExtension {
public:
  _ZEL_ArgListExtension() : pd_head(nullptr), pd_count(0) {}
  _ZEL_ArgListExtension(_ZEL_ArgListExtension const&) = delete;
  _ZEL_ArgListExtension& operator=(_ZEL_ArgListExtension const&) = delete;
  ~_ZEL_ArgListExtension();

  // Puts a new default argument in front; the given one only stands for its place (assigning
  // it changes nothing). 0 when memory is short.
  _Vantrel_Boolean Append(_ZEL_AssignableArg& arg);
  // The argument `index` links from the head; callers keep index below Length().
  _ZEL_AssignableArg& arg(Vantrel::ULong index) const;
  _ZEL_AssignableArg& operator[](Vantrel::ULong index) const { return arg(index); }
  Vantrel::ULong Length() const { return pd_count; }

private:
  struct Node {
    MSD_ALLOCATION_OPERATORS
    _ZEL_AssignableArg arg;
    Node* next;
  };
  Node* pd_head;
  Vantrel::ULong pd_count;
};

// An argument list of any length: ten arguments in place, the rest in an extension. Counted
// like every argument list: a new one has count 0, and the release that finds 0 deletes it.
class _ZEL_ArgList : public virtual _Vantrel_ArgList {
public:
  // n default arguments and a default result. When memory for the extension is short the list
  // holds as many arguments as could be had.
  explicit _ZEL_ArgList(Vantrel::ULong n);
  ~_ZEL_ArgList() override;

  Vantrel::ULong length() const override { return pd_length; }
  // An index at or past the length raises BadParameter, which ends the process.
  _ZEL_Arg const& arg(Vantrel::ULong index) const;
  _ZEL_Arg& arg(Vantrel::ULong index);
  _Vantrel_Arg const& operator[](Vantrel::ULong index) const override { return arg(index); }
  _Vantrel_Arg& operator[](Vantrel::ULong index) override { return arg(index); }
  _Vantrel_Arg const& result() const override { return pd_result; }
  _Vantrel_Arg& result() override { return pd_result; }
  _ZEL_Arg& result_arg() { return pd_result; }
  _Vantrel_Mapping const& mapping() const override { return ZEL::mapping(); }
  void addref() const override { ++pd_refcount; }
  void release() const override;

  Vantrel::ULong refcount() const { return pd_refcount; }
  _ZEL_ArgListExtension const* extension() const { return pd_extension; }

  static constexpr Vantrel::ULong inline_count = 10;

private:
  _ZEL_ArgListExtension* pd_extension;
  _ZEL_Arg pd_args[inline_count];
  _ZEL_Arg pd_result;
  Vantrel::ULong pd_length;
  mutable Vantrel::ULong pd_refcount;
};

// The lists of generated code: N arguments (stubs make them on the stack over the caller's
// variables, skeletons on the heap with values of their own) or none.
template <std::size_t N> class _ZEL_FixedArgList : public _Vantrel_FixedArgList<_ZEL_Arg, N> {
public:
  _ZEL_FixedArgList() : _Vantrel_FixedArgList<_ZEL_Arg, N>(ZEL::mapping(), Vantrel::Explicit{}) {}
};

class _ZEL_EmptyArgList : public _Vantrel_EmptyArgList<_ZEL_Arg> {
public:
  _ZEL_EmptyArgList() : _Vantrel_EmptyArgList<_ZEL_Arg>(ZEL::mapping(), Vantrel::Explicit{}) {}
};

// The argument list of an operation of a generated skeleton: `List`, the generated class, holds
// the values and lends them to its arguments, so a list costs one block. The release that finds
// no other holder makes the list afresh as its thread's spare instead of freeing it, and make()
// takes the thread's spare when there is one: a thread keeps at most one list of each operation,
// and the calls it serves after the first allocate nothing for their arguments. A spare is freed
// when its thread ends.
template <class List, class Base> class _ZEL_ServedArgList : public Base {
public:
  // A new list with default values, owned by the caller; null when memory is short.
  static List* make() {
    Spare& spare = thread_spare();
    List* list = spare.list;
    if (list != nullptr) {
      spare.list = nullptr;
      return list;
    }
    return new List;
  }

  void release() const override {
    if (this->refcount() != 0) {
      Base::release();
      return;
    }
    List* self = const_cast<List*>(static_cast<List const*>(this));
    Spare& spare = thread_spare();
    if (spare.list != nullptr || spare.ended) {
      delete self;
      return;
    }
    // Made afresh in place: the next call finds the values a new list has, and what this call
    // left in them is freed now.
    self->~List();
    spare.list = ::new (static_cast<void*>(self)) List;
  }

protected:
  _ZEL_ServedArgList() = default;

private:
  struct Spare {
    List* list = nullptr;
    bool ended = false;
    ~Spare() {
      ended = true;
      delete list;
      list = nullptr;
    }
  };
  static Spare& thread_spare() {
    static thread_local Spare spare;
    return spare;
  }
};
