// Decoding a scan packet, the data path of a scan: a 64 KiB octet sequence and three booleans,
// read from memory into one long-lived packet, as the page reader does for every frame.

#include "vantrel_core/mappings/zel_orb/zel_mapping.h"
#include "vantrel_core/mappings/zel_orb/zel_sequence.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/typecode.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// struct ScanPacket { sequence<octet> buffer; boolean endOfPage, jobCancelled, endOfJob; }, in
// the shape of generated code.
class Packet : public _Vantrel_AddressableStruct {
public:
  _ZEL_Sequence<Vantrel::Octet> buffer;
  _Vantrel_Boolean endOfPage, jobCancelled, endOfJob;

  // The names and tcs arrays run in parallel, four entries each, in the order that
  // _member_value_nc numbers the members; a member added or moved has to change in both arrays,
  // the count and that switch.
  static _Vantrel_TypeRef const& _tc() {
    static _Vantrel_String const names[] = {"buffer", "endOfPage", "jobCancelled", "endOfJob"};
    static _Vantrel_TypeRef const* tcs[] = {&_ZEL_Sequence<Vantrel::Octet>::_tc(),
                                            &ZEL::_tc_Boolean, &ZEL::_tc_Boolean,
                                            &ZEL::_tc_Boolean};
    static _Vantrel_IDL_StructType type_code("IDL:ScanPacket:1.0", "ScanPacket", 4, names, tcs, 0,
                                             0);
    static _Vantrel_TypeRef const ref(&type_code);
    return ref;
  }
  // Built from the type code on the first call and shared by all packets afterwards, so _safe_cast
  // compares against one and the same object.
  static _Vantrel_Representation const& _rep() {
    static _Vantrel_Representation const rep = ZEL::mapping().create_rep(_tc(), 1, nullptr);
    return rep;
  }
  _Vantrel_Representation const& _get_representation() const override { return _rep(); }
  void const* _safe_cast(_Vantrel_Representation const& rep) const override {
    return rep == _rep() ? this : _Vantrel_AddressableStruct::_safe_cast(rep);
  }
  _Vantrel_AnyRef _clone() const override { return _Vantrel_AnyRef(); }
  // Borrows the switch of the non-const overload; the cast is tolerable because the result goes
  // out as a const reference.
  _Vantrel_AnyConstRef _member_value(Vantrel::ULong i) const override {
    return const_cast<Packet*>(this)->_member_value_nc(i);
  }
  // Refuses every assignment by returning 0 and leaves the packet unchanged.
  _Vantrel_Boolean _member_value(Vantrel::ULong, _Vantrel_AnyConstRef,
                                 Vantrel::Ownership) override {
    return 0;
  }
  // Indexes 0 to 3 follow the order in _tc(); anything higher yields an empty reference.
  _Vantrel_AnyRef _member_value_nc(Vantrel::ULong i) override {
    switch (i) {
    case 0:
      return buffer;
    case 1:
      return endOfPage;
    case 2:
      return jobCancelled;
    case 3:
      return endOfJob;
    default:
      return _Vantrel_AnyRef();
    }
  }
};

void DecodeScanPacket(benchmark::State& state) {
  Vantrel::ULong const size = static_cast<Vantrel::ULong>(state.range(0));
  // Length word, octets, then three one-octet booleans, with no padding between them: for 65536
  // octets the frame is 65543 long, with the booleans at 65540 to 65542.
  std::vector<Vantrel::Octet> frame(4 + size + 3);
  std::memcpy(frame.data(), &size, 4); // host order, as the reader is told below
  for (Vantrel::ULong i = 0; i < size; ++i) {
    frame[4 + i] = static_cast<Vantrel::Octet>(i);
  }
  // Sets endOfPage; the two octets after it stay 0 from the vector's initialisation.
  frame[4 + size] = 1;
  Packet packet;
  for (auto _ : state) {
    // A fresh stream for each pass starts again at the frame's first octet, while the packet is
    // reused.
    _IOP_SequenceInStream in(static_cast<Vantrel::ULong>(frame.size()), frame.data());
    // Must match the copied length word: read in the opposite order, 65536 (0x00010000) would
    // become 256.
    in.byte_order(CDR::host_byte_order);
    if (!in.demarshal(packet)) {
      state.SkipWithError("decoding failed");
      break;
    }
    benchmark::DoNotOptimize(packet.buffer.as_octets());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(frame.size()));
}
BENCHMARK(DecodeScanPacket)->Arg(64 * 1024);

} // namespace
