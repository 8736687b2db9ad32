#pragma once

#include "vantrel_core/plax/vantrel/arg_list.h"
#include "vantrel_core/plax/vantrel/mapping.h"

// An argument list whose values are made by the representations of the parameter types; used
// for the built-in operations and for the "_is_a" question a reference sends. Its mapping is the
// core mapping. An index past the end gives the error argument, never a failure.
class _Vantrel_Impl_ArgList : public _Vantrel_ArgList {
public:
  class Arg : public _Vantrel_Arg {
  public:
    Arg() : pd_direction(IN) {}
    Arg(Arg const&) = delete;
    Arg& operator=(Arg const&) = delete;
    ~Arg();

    // A new value made by the representation (null when it has no creator).
    void initialize(_Vantrel_Representation const& rep, Mode direction,
                    _Vantrel_String const& name);
    _Vantrel_AnyRef value() const override { return pd_value; }
    // OUT and the null name for an argument without a value.
    Mode direction() const override;
    _Vantrel_String name() const override;

  private:
    Mode pd_direction;
    _Vantrel_AnyRef pd_value;
    _Vantrel_String pd_name;
  };

  class ErrorArg : public _Vantrel_ErrorArg {};

  // Result and count arguments, each from its representation, direction and name. A failed
  // allocation leaves an empty list.
  _Vantrel_Impl_ArgList(_Vantrel_Representation const& result, Vantrel::ULong count,
                        _Vantrel_Arg::Mode const* directions,
                        _Vantrel_Representation const* const* reps, _Vantrel_String const* names);
  ~_Vantrel_Impl_ArgList() override;

  Vantrel::ULong length() const override { return pd_length; }
  _Vantrel_Arg const& operator[](Vantrel::ULong index) const override;
  _Vantrel_Arg& operator[](Vantrel::ULong index) override;
  _Vantrel_Arg const& result() const override { return pd_result; }
  _Vantrel_Arg& result() override { return pd_result; }
  _Vantrel_Mapping const& mapping() const override;
  void addref() const override { ++pd_refcount; }
  // The release that finds the count at 0 destroys the list.
  void release() const override;

private:
  Vantrel::ULong pd_length;
  mutable Vantrel::ULong pd_refcount;
  Arg* pd_args;
  Arg pd_result;
};
