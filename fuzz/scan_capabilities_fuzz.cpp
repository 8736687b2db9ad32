// Arbitrary octets read as the generated scan structs that hold sequences of structs: the
// capabilities of both generations and the second generation's settings, one after the other
// from one stream. The first octet is the sender's byte order (bit 0) and whether the message
// size is known (bit 1): without it, sequence elements are made as they are read. Whatever was
// read is written back.

#include "vantrel_core/interfaces/scan2_capabilities.h"
#include "vantrel_core/interfaces/scan2_settings.h"
#include "vantrel_core/interfaces/scan_capabilities.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/vantrel/stage.h"
#include "vantrel_core/plax/vantrel/wire_bounds.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// The octets of a message whose size the reader may not be told.
class MessageInStream : public _IOP_SequenceInStream {
public:
  MessageInStream(Vantrel::ULong length, Vantrel::Octet* octets, bool sized)
      : _IOP_SequenceInStream(length, octets), pd_sized(sized) {}
  Vantrel::ULong remaining() const override {
    return pd_sized ? _IOP_SequenceInStream::remaining() : Vantrel::WireBounds::unknown_remaining;
  }

private:
  bool pd_sized;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  static bool const started = (Vantrel::runCallbacks(Vantrel::stage_startup), true);
  (void)started;
  if (size < 1 || size > 0xFFFFFFFFu) {
    return 0;
  }
  std::vector<Vantrel::Octet> body(data + 1, data + size);
  MessageInStream in(static_cast<Vantrel::ULong>(body.size()), body.data(), (data[0] & 2) != 0);
  in.byte_order(_Vantrel_Boolean(data[0] & 1));
  _IOP_SequenceOutStream out(64);

  ScanCapabilities2 capabilities;
  ScanCapabilities first_generation;
  ScanSettings2 settings;
  _Vantrel_TxType* const values[] = {&capabilities, &first_generation, &settings};
  for (_Vantrel_TxType* value : values) {
    if (!value->_demarshal(in)) {
      break;
    }
    value->_marshal(out);
  }
  return 0;
}
