#pragma once

#include "vantrel_core/plax/vantrel/system_exception.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"
#include "vantrel_core/plax/vantrel/vantrel_types.h"

class _Vantrel_CallInfo;
class _Vantrel_Object;
class _ZEL_Environment;

// 0 for a dotted IPv4 address that inet_addr accepts, 1 for a host name, 255 for neither.
unsigned char AddressType(char* text);
// count hexadecimal characters into count/2 octets, high digit first; out, or null for an odd
// count or a character that is not hexadecimal (the octets converted before it stay written).
unsigned char* BinifyA(unsigned char* out, char* hex, int count);

// The TCP bootstrap: connect to the device's port 9500, send the 12-octet object-reference
// request, read a big-endian length and that many characters of "IOR:" text. The whole exchange
// ends within the bootstrap time-out.
class _IIOP_Transport {
public:
  static constexpr Vantrel::UShort bootstrap_port = 9500;
  // Longest answer accepted, in characters.
  static constexpr Vantrel::ULong max_answer = 4095;

  // The device's reference text (up to the first NUL). On failure 0 and `failure` says why:
  // BadParameter for a null host or a name that does not resolve (nothing is connected),
  // CommunicationFailure for an address that is neither, a failed or silent exchange or an empty
  // answer, Marshaling for an answer longer than max_answer (a GIOP message read as a length
  // among them), checked before anything is allocated for it.
  static _Vantrel_Boolean
  fetch_reference_text(_Vantrel_String const& host, _Vantrel_String& text,
                       _Vantrel_SystemException::_ENUM_EXCEPTIONKind& failure,
                       Vantrel::UShort port = bootstrap_port);

  // Assigns the device's reference to `object`; on failure leaves it and stores the system
  // exception (minor 0, MAYBE) in the call info: those above, or InvalidObjRef when the text is
  // no reference (object then nil).
  static void GetObjectReference(_Vantrel_String const& host, _Vantrel_Object& object,
                                 _Vantrel_CallInfo& info);
  // The plug-in's form: the same outcomes, stored in the environment (minor 0, MAYBE); the text
  // is turned into a reference by the mapping's string_to_object.
  static void GetObjectReference(_Vantrel_String const& host, _Vantrel_Object& object,
                                 _ZEL_Environment& env);
};
