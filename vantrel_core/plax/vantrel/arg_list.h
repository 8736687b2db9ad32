#pragma once

#include "oslayer/msd_alloc.h"
#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/vantrel/anyref.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

#include <cstddef>

class _Vantrel_Transport_InStream;
class _Vantrel_Transport_OutStream;

// One argument of an operation: a direction, a name (which never travels) and a value held
// through an any reference.
class _Vantrel_Arg {
public:
  enum Mode : Vantrel::ULong { IN = 0, OUT = 1, INOUT = 2 };

  virtual _Vantrel_AnyRef value() const = 0;
  virtual Mode direction() const = 0;
  virtual _Vantrel_String name() const = 0;
  // The value through its any reference; a null value writes and reads nothing.
  virtual _Vantrel_Boolean _marshal(_Vantrel_Transport_OutStream& out) const;
  virtual _Vantrel_Boolean _demarshal(_Vantrel_Transport_InStream& in);

protected:
  _Vantrel_Arg() = default;
  _Vantrel_Arg(_Vantrel_Arg const&) = default;
  _Vantrel_Arg& operator=(_Vantrel_Arg const&) = default;
  // Arguments live inside their lists and are never deleted through this base.
  ~_Vantrel_Arg() = default;
};

// An argument without a value: an out argument with the null name that reads and writes nothing.
class _Vantrel_ErrorArg : public _Vantrel_Arg {
public:
  _Vantrel_AnyRef value() const override { return _Vantrel_AnyRef(); }
  Mode direction() const override { return OUT; }
  _Vantrel_String name() const override { return _Vantrel_String(); }
};

// An operation's arguments and its result (always an out argument), with the mapping whose
// values they hold. The four walks below are the wire order of every request and reply.
class _Vantrel_ArgList {
public:
  MSD_ALLOCATION_OPERATORS

  _Vantrel_ArgList() = default;
  _Vantrel_ArgList(_Vantrel_ArgList const&) = delete;
  _Vantrel_ArgList& operator=(_Vantrel_ArgList const&) = delete;

  virtual ~_Vantrel_ArgList();
  virtual Vantrel::ULong length() const = 0;
  virtual _Vantrel_Arg const& operator[](Vantrel::ULong index) const = 0;
  virtual _Vantrel_Arg& operator[](Vantrel::ULong index) = 0;
  virtual _Vantrel_Arg const& result() const = 0;
  virtual _Vantrel_Arg& result() = 0;
  virtual _Vantrel_Mapping const& mapping() const = 0;
  virtual void addref() const = 0;
  virtual void release() const = 0;

  // Client request: the in and inout arguments in index order.
  virtual _Vantrel_Boolean _marshal_in(_Vantrel_Transport_OutStream& out) const;
  // Server reply: the result, then the out and inout arguments in index order.
  virtual _Vantrel_Boolean _marshal_out(_Vantrel_Transport_OutStream& out) const;
  // Server request: sets the stream's mapping, then reads the in and inout arguments.
  virtual _Vantrel_Boolean _demarshal_in(_Vantrel_Transport_InStream& in);
  // Client reply: sets the stream's mapping, then reads the result, the out and inout arguments.
  virtual _Vantrel_Boolean _demarshal_out(_Vantrel_Transport_InStream& in);
};

// An argument index past the end is a programming error: BadParameter raised, which ends the
// process.
[[noreturn]] void Vantrel_raise_bad_argument_index();

// A list with a count of holders beyond the first: a new list has count 0, and the release that
// finds 0 destroys it. Not locked: a list belongs to one call.
template <class A> class _Vantrel_StdArgList : public _Vantrel_ArgList {
public:
  explicit _Vantrel_StdArgList(_Vantrel_Mapping const& mapping)
      : pd_refcnt(0), pd_result(), pd_mapping(&mapping) {}
  ~_Vantrel_StdArgList() override { VANTREL_ASSERT(pd_refcnt == 0); }

  virtual A const& arg(Vantrel::ULong index) const = 0;
  virtual A& arg(Vantrel::ULong index) = 0;

  _Vantrel_Arg const& operator[](Vantrel::ULong index) const override { return arg(index); }
  _Vantrel_Arg& operator[](Vantrel::ULong index) override { return arg(index); }
  _Vantrel_Arg const& result() const override { return pd_result; }
  _Vantrel_Arg& result() override { return pd_result; }
  _Vantrel_Mapping const& mapping() const override { return *pd_mapping; }
  void addref() const override { ++pd_refcnt; }
  void release() const override {
    if (pd_refcnt == 0) {
      delete this;
      return;
    }
    --pd_refcnt;
  }

  Vantrel::ULong refcount() const { return pd_refcnt; }
  A const& result_arg() const { return pd_result; }
  A& result_arg() { return pd_result; }

private:
  mutable Vantrel::ULong pd_refcnt;
  A pd_result;
  _Vantrel_Mapping const* pd_mapping;
};

template <class A, std::size_t N> class _Vantrel_FixedArgList : public _Vantrel_StdArgList<A> {
  static_assert(N > 0, "an operation without arguments uses _Vantrel_EmptyArgList");

public:
  _Vantrel_FixedArgList(_Vantrel_Mapping const& mapping, Vantrel::Explicit)
      : _Vantrel_StdArgList<A>(mapping), pd_args() {}

  Vantrel::ULong length() const override { return static_cast<Vantrel::ULong>(N); }
  A const& arg(Vantrel::ULong index) const override {
    if (index >= N) {
      Vantrel_raise_bad_argument_index();
    }
    return pd_args[index];
  }
  A& arg(Vantrel::ULong index) override {
    if (index >= N) {
      Vantrel_raise_bad_argument_index();
    }
    return pd_args[index];
  }

private:
  A pd_args[N];
};

template <class A> class _Vantrel_EmptyArgList : public _Vantrel_StdArgList<A> {
public:
  _Vantrel_EmptyArgList(_Vantrel_Mapping const& mapping, Vantrel::Explicit)
      : _Vantrel_StdArgList<A>(mapping) {}

  Vantrel::ULong length() const override { return 0; }
  A const& arg(Vantrel::ULong) const override { Vantrel_raise_bad_argument_index(); }
  A& arg(Vantrel::ULong) override { Vantrel_raise_bad_argument_index(); }

  // The class-wide error argument, built on first use.
  static A& get_error_arg() {
    static A error_arg;
    return error_arg;
  }
};

// No arguments, no result value, the core mapping.
class _Vantrel_NullArgList : public _Vantrel_EmptyArgList<_Vantrel_ErrorArg> {
public:
  _Vantrel_NullArgList();
  ~_Vantrel_NullArgList() override;
};

// ---- named values and contexts ----

class _Vantrel_NamedValue {
public:
  MSD_ALLOCATION_OPERATORS

  _Vantrel_NamedValue() : next(nullptr), pd_flags(_Vantrel_Arg::IN) {}
  _Vantrel_NamedValue(_Vantrel_NamedValue const&) = delete;
  _Vantrel_NamedValue& operator=(_Vantrel_NamedValue const&) = delete;

  _Vantrel_String& name() { return pd_name; }
  _Vantrel_AnyRef& value() { return pd_value; }
  _Vantrel_Arg::Mode& flags() { return pd_flags; }

  _Vantrel_NamedValue* next;

private:
  _Vantrel_String pd_name;
  _Vantrel_AnyRef pd_value;
  _Vantrel_Arg::Mode pd_flags;
};

// Named values in the order they were added. A list owns the values added to it (it frees them
// when they are removed and when it is destroyed), except a list handed out by
// _Vantrel_Context::get_values, which shares the context's values and frees none.
class _Vantrel_NVList {
public:
  MSD_ALLOCATION_OPERATORS

  _Vantrel_NVList() : pd_first(nullptr), pd_last(nullptr), pd_count(0), pd_owns_values(true) {}
  _Vantrel_NVList(_Vantrel_NVList const&) = delete;
  _Vantrel_NVList& operator=(_Vantrel_NVList const&) = delete;
  ~_Vantrel_NVList();

  Vantrel::Long count() const { return pd_count; }
  // 0 with entry `index` stored; -1 and nothing stored for an index outside the list.
  Vantrel::Long item(Vantrel::Long index, _Vantrel_NamedValue** entry) const;
  // Appends (name, value, mode), taking the value over; null when memory is exhausted.
  _Vantrel_NamedValue* add_value(_Vantrel_String const& name, _Vantrel_AnyRef const& value,
                                 _Vantrel_Arg::Mode mode);
  // 0 with entry `index` and its value gone; -1 for an index outside the list.
  Vantrel::Long remove(Vantrel::Long index);

  _Vantrel_NamedValue* first() const { return pd_first; }
  _Vantrel_NamedValue* last() const { return pd_last; }

private:
  friend class _Vantrel_Context;
  _Vantrel_NamedValue* pd_first;
  _Vantrel_NamedValue* pd_last;
  Vantrel::Long pd_count;
  bool pd_owns_values;
};

// Named values looked up by pattern: '*' stands for any rest of a name.
class _Vantrel_Context {
public:
  MSD_ALLOCATION_OPERATORS

  _Vantrel_Context() : link(nullptr) {}
  _Vantrel_Context(_Vantrel_Context const&) = delete;
  _Vantrel_Context& operator=(_Vantrel_Context const&) = delete;

  // A new list, owned by the caller, of the entries whose names match; the values stay the
  // context's. Null when memory is exhausted.
  _Vantrel_NVList* get_values(_Vantrel_String const& pattern) const;
  // The first entry matching `name` (used as a pattern) takes the value over, its old value
  // freed and its flags 2 when they were 0, else 1; with no match, (name, value, 1) is appended.
  void set_one_value(_Vantrel_String const& name, _Vantrel_AnyRef const& value);
  // set_one_value with a copy of every value of the list, in order.
  void set_values(_Vantrel_NVList& values);
  void delete_values(_Vantrel_String const& pattern);

  _Vantrel_NVList const& values() const { return pd_values; }
  // Whether `name` matches `pattern`.
  static bool matches(_Vantrel_String const& pattern, _Vantrel_String const& name);

  // Chains the default contexts of the threads for the object adapter.
  _Vantrel_Context* link;

private:
  _Vantrel_NVList pd_values;
};
