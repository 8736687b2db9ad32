/*
 * Fetches a device's object reference in one short TCP exchange and turns the text into an object.
 * Both GetObjectReference forms go through fetch_reference_text, which finds the address with
 * address_of, sends a single request, then reads a length and that many characters; they differ in
 * how the text is converted and where a failure is stored. One deadline, set before the socket is
 * opened, covers connecting, sending and both reads, while name resolution comes before it.
 * Nothing is kept between calls.
 */
#include "vantrel_core/transports/iiop/iiop_bootstrap.h"

#include "oslayer/msd_condvar.h"
#include "oslayer/msd_socket.h"
#include "oslayer/qk_net.h"
#include "vantrel_core/mappings/zel_orb/zel_env.h"
#include "vantrel_core/mappings/zel_orb/zel_orb.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/transports/giop/giop_headers.h"
#include "vantrel_core/transports/iiop/iiop_stream.h"
#include "vantrel_core/transports/iiop/iiop_timeouts.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstring>

typedef _Vantrel_SystemException SE;
using Vantrel::Octet;
using Vantrel::ULong;

// One pass counts dots and separators (a dot or a colon) and notes whether the other characters
// are all digits or all hexadecimal; the counts then decide the kind. Null gives 255.
unsigned char AddressType(char* text) {
  if (text == nullptr) {
    return 255;
  }
  int dots = 0;
  int separators = 0;
  bool digits_only = true;
  bool hex_only = true;
  for (char const* c = text; *c != '\0'; ++c) {
    unsigned char const u = static_cast<unsigned char>(*c);
    bool const separator = u == '.' || u == ':';
    if (u == '.') {
      ++dots;
    }
    if (separator) {
      ++separators;
    }
    digits_only = digits_only && (std::isdigit(u) || separator);
    hex_only = hex_only && (std::isxdigit(u) || separator);
  }
  if (digits_only && dots == 3 && separators == 3) {
    // inet_addr returns INADDR_NONE both for text it refuses and for the broadcast address, so
    // that one address is told apart by its spelling.
    return inet_addr(text) != INADDR_NONE || std::strcmp(text, "255.255.255.255") == 0 ? 0 : 255;
  }
  // Hexadecimal text with a colon is neither kind: "fe80::1" has 2 separators and 0 dots, so 255.
  // "ab.cd" has 1 of each and goes on as a host name.
  if (hex_only && separators > 0 && separators != dots) {
    return 255;
  }
  return 1;
}

// `count` is in characters, not octets; 0 converts nothing and returns `out`. "7F" becomes 7 * 16
// + 15 = 127.
unsigned char* BinifyA(unsigned char* out, char* hex, int count) {
  if (out == nullptr || hex == nullptr || count < 0 || count % 2 != 0) {
    return nullptr;
  }
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
    }
    return -1;
  };
  for (int i = 0; i < count; i += 2) {
    int const high = digit(hex[i]);
    int const low = digit(hex[i + 1]);
    if (high < 0 || low < 0) {
      return nullptr;
    }
    out[i / 2] = static_cast<unsigned char>(high * 16 + low);
  }
  return out;
}

namespace {
// Exactly `count` octets before the deadline.
bool receive_exactly(int descriptor, Octet* into, ULong count, std::uint64_t deadline_ms) {
  ULong got = 0;
  while (got < count) {
    // MSG_DONTWAIT keeps the read from blocking: octets already there are taken at once, and only
    // an empty socket leads to wait_socket, which is given the deadline.
    int const part = MSD_recv(descriptor, reinterpret_cast<char*>(into + got),
                              static_cast<int>(count - got), MSG_DONTWAIT);
    if (part > 0) {
      got += static_cast<ULong>(part);
      continue;
    }
    // The peer closed the connection before `count` octets came; a partial read counts as a
    // failure.
    if (part == 0) {
      return false;
    }
    if (errno == EINTR) {
      continue;
    }
    if ((errno != EAGAIN && errno != EWOULDBLOCK) ||
        !IIOP_Transport::wait_socket(descriptor, POLLIN, deadline_ms)) {
      return false;
    }
  }
  return true;
}

// The address in host byte order; 0 with `failure` set when there is none.
std::uint32_t address_of(char* host, SE::_ENUM_EXCEPTIONKind& failure) {
  // Only a host name goes to the resolver, which is asked for IPv4 alone and whose first result is
  // used. Kinds 0 and 255 both go on to inet_pton, which turns malformed text away.
  if (AddressType(host) == 1) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
      failure = SE::BadParameter;
      return 0;
    }
    std::uint32_t address = 0;
    if (found->ai_addrlen >= sizeof(sockaddr_in)) {
      address = ntohl(reinterpret_cast<sockaddr_in const*>(found->ai_addr)->sin_addr.s_addr);
    }
    freeaddrinfo(found);
    // 0 stands for "no address" to the caller, so a name that resolves to 0 has to be a failure.
    if (address == 0) {
      failure = SE::CommunicationFailure;
    }
    return address;
  }
  in_addr parsed{};
  if (inet_pton(AF_INET, host, &parsed) != 1 || parsed.s_addr == INADDR_NONE ||
      parsed.s_addr == 0) {
    failure = SE::CommunicationFailure;
    return 0;
  }
  return ntohl(parsed.s_addr);
}
} // namespace

_Vantrel_Boolean _IIOP_Transport::fetch_reference_text(_Vantrel_String const& host,
                                                       _Vantrel_String& text,
                                                       SE::_ENUM_EXCEPTIONKind& failure,
                                                       Vantrel::UShort port) {
  if (host.is_null()) {
    failure = SE::BadParameter;
    return 0;
  }
  std::uint32_t const address = address_of(const_cast<char*>(host.c_str()), failure);
  if (address == 0) {
    return 0;
  }
  // Holds for every failing way out below; only an answer that is too long changes it.
  failure = SE::CommunicationFailure;
  std::uint64_t const deadline = MSD_monotonic_ms() + IIOP_Transport::bootstrap_timeout_ms();
  win32_resource_t* socket = nullptr;
  if (qkNetSocket(&socket, AF_INET, SOCK_STREAM, 0) != 0) {
    return 0;
  }
  _Vantrel_Boolean done = 0;
  _IOP_SequenceOutStream request(256);
  Octet length_octets[4] = {};
  // The steps run in order and stop at the first that fails. The zero after the header completes
  // the 12-octet request.
  if (IIOP_Transport::connect_socket(socket->socket, address, port, deadline) &&
      IIOP::MessageHeader(CDR::host_byte_order, IIOP::ObjectReferenceRequest).marshal(request) &&
      request.marshal(static_cast<ULong>(0))) {
    _IOP_OctetSeq const octets = request.octet_sequence<_IOP_OctetSeq>();
    if (IIOP_Transport::send_all(socket, octets.as_octets(), octets.length(), deadline) &&
        receive_exactly(socket->socket, length_octets, sizeof length_octets, deadline)) {
      _IOP_SequenceInStream reader(sizeof length_octets, length_octets);
      // Order 0 is big-endian, whatever the host uses: the octets 0, 0, 1, 44 are read as 300.
      reader.byte_order(0);
      ULong length = 0;
      reader.demarshal(length);
      // Keeps the read below within `answer`. The letters "GIOP" taken as a length would be
      // 1195986768.
      if (length > max_answer) {
        failure = SE::Marshaling;
      } else if (length > 0) {
        Octet answer[max_answer + 1];
        if (receive_exactly(socket->socket, answer, length, deadline)) {
          // The array has one octet more than max_answer for this NUL, which gives strlen an end.
          // With 300 octets received and a NUL as the last of them, the text is 299 characters
          // long.
          answer[length] = 0;
          ULong const chars = static_cast<ULong>(std::strlen(reinterpret_cast<char*>(answer)));
          text = _Vantrel_String(reinterpret_cast<char*>(answer), static_cast<Vantrel::Long>(chars),
                                 Vantrel::copy);
          done = 1;
        }
      }
    }
  }
  // Reached on success and failure alike once the socket is open, so it is closed on each of these
  // paths.
  qkNetClose(&socket);
  return done;
}

void _IIOP_Transport::GetObjectReference(_Vantrel_String const& host, _Vantrel_Object& object,
                                         _Vantrel_CallInfo& info) {
  _Vantrel_String text;
  SE::_ENUM_EXCEPTIONKind failure = SE::CommunicationFailure;
  if (!fetch_reference_text(host, text, failure)) {
    _Vantrel_CallException::exception(info, SE(failure), Vantrel::copy);
    return;
  }
  _Vantrel_Object found = _Vantrel_Object::_from_string(text);
  // Here `object` becomes nil, whereas a failed fetch above leaves it as it was.
  if (found._is_nil()) {
    object = _Vantrel_Object();
    _Vantrel_CallException::exception(info, SE(SE::InvalidObjRef), Vantrel::copy);
    return;
  }
  object = found;
}

void _IIOP_Transport::GetObjectReference(_Vantrel_String const& host, _Vantrel_Object& object,
                                         _ZEL_Environment& env) {
  _Vantrel_String text;
  SE::_ENUM_EXCEPTIONKind failure = SE::CommunicationFailure;
  if (!fetch_reference_text(host, text, failure)) {
    env.set_exception(SE(failure), Vantrel::copy);
    return;
  }
  // Text that is no reference gives nil, with InvalidObjRef stored by the conversion.
  _ZEL_Object found = _ZEL_ORB::string_to_object(text, env);
  object = found;
}
