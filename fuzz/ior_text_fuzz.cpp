// Arbitrary text parsed as a stringified object reference ("IOR:" and hexadecimal octets of an
// encapsulation). A reference that was read is printed again, and the printed text must read
// back.

#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/typeref.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  static bool const started = (Vantrel::runCallbacks(Vantrel::stage_startup), true);
  (void)started;
  if (size > 0x7FFFFFFFu) {
    return 0;
  }
  _Vantrel_String text(reinterpret_cast<char const*>(data), static_cast<Vantrel::Long>(size));
  _IOP_IOR* ior = nullptr;
  if (!_IOP_IOR::unstringify(text, ior) || ior == nullptr) {
    return 0;
  }
  _Vantrel_String printed;
  if (_IOP_IOR::stringify(printed, ior, _Vantrel_TypeRef())) {
    _IOP_IOR* again = nullptr;
    if (!_IOP_IOR::unstringify(printed, again)) {
      __builtin_trap();
    }
    if (again != nullptr) {
      again->unreference();
    }
  }
  ior->unreference();
  return 0;
}
