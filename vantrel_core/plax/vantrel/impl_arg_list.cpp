/*
 * Each argument and the result get their value from their type's representation, and the Arg
 * holding a value destroys it. The constructor fills the result and then the arguments in index
 * order, reading the three parallel arrays at the same index. Afterwards a null value overrides
 * the stored direction and name.
 */
#include "vantrel_core/plax/vantrel/impl_arg_list.h"

#include "vantrel_core/plax/vantrel/msd_array.h"

_Vantrel_Impl_ArgList::Arg::~Arg() {
  pd_value.destroy();
}

void _Vantrel_Impl_ArgList::Arg::initialize(_Vantrel_Representation const& rep, Mode direction,
                                            _Vantrel_String const& name) {
  // Destroys the value of an earlier initialize before the assignment replaces it.
  pd_value.destroy();
  pd_value = rep.create_val();
  pd_direction = direction;
  pd_name = name;
}

_Vantrel_Arg::Mode _Vantrel_Impl_ArgList::Arg::direction() const {
  return pd_value.is_null() ? OUT : pd_direction;
}

_Vantrel_String _Vantrel_Impl_ArgList::Arg::name() const {
  return pd_value.is_null() ? _Vantrel_String() : pd_name;
}

_Vantrel_Impl_ArgList::_Vantrel_Impl_ArgList(_Vantrel_Representation const& result,
                                             Vantrel::ULong count,
                                             _Vantrel_Arg::Mode const* directions,
                                             _Vantrel_Representation const* const* reps,
                                             _Vantrel_String const* names)
    : pd_length(0), pd_refcount(0), pd_args(nullptr) {
  if (count > 0) {
    pd_args = Vantrel_new_array<Arg>(count);
    // Returning here keeps pd_length at 0, so indexing never touches the null array; the result
    // stays uninitialized too.
    if (pd_args == nullptr) {
      return;
    }
  }
  pd_length = count;
  pd_result.initialize(result, _Vantrel_Arg::OUT, _Vantrel_String());
  for (Vantrel::ULong i = 0; i < count; ++i) {
    pd_args[i].initialize(*reps[i], directions[i], names[i]);
  }
}

_Vantrel_Impl_ArgList::~_Vantrel_Impl_ArgList() {
  Vantrel_delete_array(pd_args, pd_length);
}

_Vantrel_Arg const& _Vantrel_Impl_ArgList::operator[](Vantrel::ULong index) const {
  static ErrorArg const error;
  if (index < pd_length) {
    return pd_args[index];
  }
  return error;
}

_Vantrel_Arg& _Vantrel_Impl_ArgList::operator[](Vantrel::ULong index) {
  static ErrorArg error;
  if (index < pd_length) {
    return pd_args[index];
  }
  return error;
}

_Vantrel_Mapping const& _Vantrel_Impl_ArgList::mapping() const {
  return Vantrel::core_mapping();
}

void _Vantrel_Impl_ArgList::release() const {
  // The count leaves out the creator's own reference: after one addref it is 1, the first release
  // lowers it to 0 and the second deletes.
  if (pd_refcount == 0) {
    delete this;
    return;
  }
  --pd_refcount;
}
