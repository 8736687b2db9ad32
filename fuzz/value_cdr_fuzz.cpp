// Arbitrary octets read as value-model values through the CDR in-stream: a struct of two
// sequences, a struct holding a string, a type code, a struct with an octet sequence and
// booleans, and a system exception, one after the other from one stream. The first octet is the
// sender's byte order. Whatever was read is written back, so that writers see read values too.

#include "tests/values/sample_types.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/typeref.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

bool read_and_write_back(_Vantrel_TxType& value, _IOP_SequenceInStream& in,
                         _IOP_SequenceOutStream& out) {
  if (!value._demarshal(in)) {
    return false;
  }
  value._marshal(out);
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  static bool const started = (Vantrel::runCallbacks(Vantrel::stage_startup), true);
  (void)started;
  if (size < 1 || size > 0xFFFFFFFFu) {
    return 0;
  }
  std::vector<Vantrel::Octet> body(data + 1, data + size);
  _IOP_SequenceInStream in(static_cast<Vantrel::ULong>(body.size()), body.data());
  in.byte_order(_Vantrel_Boolean(data[0] & 1));
  _IOP_SequenceOutStream out(64);

  sample::ColorModes modes;
  sample::Named named;
  _Vantrel_TypeRef type;
  sample::ScanPacket packet;
  _Vantrel_SystemException exception(_Vantrel_SystemException::Unknown);
  _Vantrel_TxType* const values[] = {&modes, &named, &type, &packet, &exception};
  for (_Vantrel_TxType* value : values) {
    if (!read_and_write_back(*value, in, out)) {
      break;
    }
  }
  return 0;
}
