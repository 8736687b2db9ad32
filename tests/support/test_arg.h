#pragma once

#include "vantrel_core/plax/vantrel/arg_list.h"

#include <cstddef>

namespace vantrel_test {

// An argument over a caller's variable, as a stub sets one up; the default is the result form
// (out, no value).
class TestArg : public _Vantrel_Arg {
public:
  TestArg() = default;
  void set(_Vantrel_AnyRef value, Mode mode, char const* name = nullptr) {
    pd_value = value;
    pd_mode = mode;
    pd_name = _Vantrel_String(name);
  }

  _Vantrel_AnyRef value() const override { return pd_value; }
  Mode direction() const override { return pd_mode; }
  _Vantrel_String name() const override { return pd_name; }

private:
  _Vantrel_AnyRef pd_value;
  Mode pd_mode = OUT;
  _Vantrel_String pd_name;
};

template <std::size_t N> using TestArgList = _Vantrel_FixedArgList<TestArg, N>;

} // namespace vantrel_test
