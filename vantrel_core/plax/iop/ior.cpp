#include "vantrel_core/plax/iop/ior.h"

#include "oslayer/qk_memory.h"
#include "oslayer/vantrel_assert.h"
#include "vantrel_core/plax/iop/sequence_stream.h"
#include "vantrel_core/plax/vantrel/addressable.h"
#include "vantrel_core/plax/vantrel/transport_stream.h"
#include "vantrel_core/plax/vantrel/typecode.h"
#include "vantrel_core/plax/vantrel/wire_bounds.h"

#include <cstring>
#include <new>

using Vantrel::ULong;

std::atomic<_IOP_IOR_Hooks const*> _IOP_IOR::pd_hooks{nullptr};

MSD_Mutex& _IOP_IOR::_mutex() {
  // Never destroyed: references may be released by destructors that run at exit.
  alignas(MSD_Mutex) static unsigned char storage[sizeof(MSD_Mutex)];
  static MSD_Mutex* const mutex = new (storage) MSD_Mutex();
  return *mutex;
}

namespace {
// Made while the library loads, before anything can count live blocks.
[[maybe_unused]] MSD_Mutex& g_ior_mutex = _IOP_IOR::_mutex();

// The loopback prefixes of the adapter's own initial references.
char const* const loopback_prefixes[] = {"http://127.0.0.1", "http://localhost"};
} // namespace

void _IOP_IOR::callback(Vantrel::Stage stage) {
  if (static_cast<ULong>(stage) == 0) {
    _mutex();
  }
}

void _IOP_IOR::install_hooks(_IOP_IOR_Hooks const* hooks) {
  // A missing entry would only show when an IOR first needs it, as a jump through null.
  VANTREL_ASSERT(hooks != nullptr && hooks->client_add_ref != nullptr &&
                 hooks->client_release != nullptr && hooks->surrogate_add_ref != nullptr &&
                 hooks->surrogate_dec_ref != nullptr && hooks->surrogate_interface != nullptr &&
                 hooks->served_here != nullptr);
  pd_hooks.store(hooks, std::memory_order_release);
}

_IOP_IOR_Hooks const* _IOP_IOR::hooks() {
  return pd_hooks.load(std::memory_order_acquire);
}

_IOP_IOR::_IOP_IOR(_Vantrel_String const& type_id, _IOP_ProfileList const& profiles)
    : pd_count(1), pd_type_id(type_id), pd_profiles(profiles), pd_bound_client(nullptr),
      pd_local_surrogate(nullptr) {}

_IOP_IOR::_IOP_IOR(_Vantrel_String const& url)
    : pd_count(1), pd_bound_client(nullptr), pd_local_surrogate(nullptr), pd_url(url) {
  char const* text = url.c_str();
  if (text == nullptr) {
    return;
  }
  bool loopback = false;
  for (char const* prefix : loopback_prefixes) {
    loopback = loopback || std::strstr(text, prefix) != nullptr;
  }
  if (!loopback) {
    return;
  }
  std::size_t length = url.length();
  char* copy = static_cast<char*>(qkOSMalloc(length + 1));
  if (copy == nullptr) {
    return;
  }
  std::memcpy(copy, text, length + 1);
  char* scheme_end = std::strchr(copy, ':');
  char* port_start = scheme_end != nullptr ? std::strchr(scheme_end + 1, ':') : nullptr;
  char* path = port_start != nullptr ? std::strchr(port_start + 1, '/') : nullptr;
  _IOP_IOR_Hooks const* table = hooks();
  if (path != nullptr && table != nullptr) {
    _Vantrel_String name(path + 1);
    _Vantrel_String endpoint;
    if (table->served_here(name, endpoint)) {
      pd_object_key = name;
      pd_endpoint_id = endpoint;
    }
  }
  qkOSFree(copy);
}

_IOP_IOR::~_IOP_IOR() {
  // Whatever is attached was attached through the installed table.
  if (pd_local_surrogate != nullptr) {
    hooks()->surrogate_dec_ref(pd_local_surrogate);
  }
  if (pd_bound_client != nullptr) {
    hooks()->client_release(pd_bound_client);
  }
}

bool _IOP_IOR::link_to_profiles() {
  KRMB_ListIter<_IOP_Profile> cursor(pd_profiles);
  _IOP_Profile* profile = nullptr;
  while (cursor.current(profile)) {
    VANTREL_ASSERT(profile->valid());
    if (!(*profile)->_iors().append(this)) {
      unlink_from_profiles();
      return false;
    }
    cursor.next();
  }
  return true;
}

void _IOP_IOR::unlink_from_profiles() {
  KRMB_ListIter<_IOP_Profile> cursor(pd_profiles);
  _IOP_Profile* profile = nullptr;
  while (cursor.current(profile)) {
    VANTREL_ASSERT(profile->valid());
    (*profile)->_iors().remove(this);
    cursor.next();
  }
}

void _IOP_IOR::reference() {
  pd_count.inc();
}

void _IOP_IOR::unreference() {
  if (pd_count.dec_above(1)) {
    return;
  }
  bool last = false;
  {
    MSD_Lock lock(_mutex());
    last = pd_count.dec() == 1;
    // Out of the profiles' lists before the mutex goes, so generate never finds a dying IOR.
    if (last) {
      unlink_from_profiles();
    }
  }
  // Releasing the client, the surrogate and the profiles may take other locks.
  if (last) {
    delete this;
  }
}

void _IOP_IOR::bound_rpc_client(_Vantrel_Transport_RPC_Client* client) {
  if (client != nullptr) {
    VANTREL_ASSERT(hooks() != nullptr);
    hooks()->client_add_ref(client);
  }
  if (pd_bound_client != nullptr) {
    hooks()->client_release(pd_bound_client);
  }
  pd_bound_client = client;
}

_Vantrel_LocalSurrogate* _IOP_IOR::local_surrogate() const {
  MSD_Lock lock(_mutex());
  return pd_local_surrogate;
}

_Vantrel_LocalSurrogate* _IOP_IOR::counted_local_surrogate() const {
  MSD_Lock lock(_mutex());
  if (pd_local_surrogate != nullptr) {
    hooks()->surrogate_add_ref(pd_local_surrogate);
  }
  return pd_local_surrogate;
}

void _IOP_IOR::local_surrogate(_Vantrel_LocalSurrogate* surrogate) {
  if (surrogate != nullptr) {
    VANTREL_ASSERT(hooks() != nullptr);
    hooks()->surrogate_add_ref(surrogate);
  }
  _Vantrel_LocalSurrogate* old = nullptr;
  {
    // Read by the same-process test on other threads.
    MSD_Lock lock(_mutex());
    old = pd_local_surrogate;
    pd_local_surrogate = surrogate;
  }
  // Outside the mutex: the last reference may delete a servant, which releases IORs.
  if (old != nullptr) {
    hooks()->surrogate_dec_ref(old);
  }
}

_IOP_IOR* _IOP_IOR::generate(_Vantrel_String const& type_id, _IOP_ProfileList const& profiles) {
  _IOP_Profile first;
  if (!profiles.head(first)) {
    return nullptr;
  }
  VANTREL_ASSERT(first.valid());
  MSD_Lock lock(_mutex());
  KRMB_PtrListIterNC<_IOP_IOR*> candidates(first->_iors());
  _IOP_IOR* candidate = nullptr;
  while (candidates.current(candidate)) {
    bool ids_match =
        candidate->pd_type_id == type_id || candidate->pd_type_id.is_null() || type_id.is_null();
    if (ids_match && candidate->pd_profiles == profiles) {
      candidate->pd_count.inc();
      return candidate;
    }
    candidates.next();
  }
  _IOP_IOR* ior = new _IOP_IOR(type_id, profiles);
  if (ior == nullptr) {
    return nullptr;
  }
  // A copy of the list cut short by lack of memory would be another reference.
  if (ior->pd_profiles.count() != profiles.count() || !ior->link_to_profiles()) {
    delete ior;
    return nullptr;
  }
  return ior;
}

_Vantrel_Boolean _IOP_IOR::marshal(_Vantrel_Transport_OutStream& out, _IOP_IOR* ior,
                                   _Vantrel_TypeRef const& type) {
  _Vantrel_String type_id;
  if (ior != nullptr) {
    type_id = ior->pd_type_id;
    if (type_id.is_null()) {
      _Vantrel_TypeRef sent = type;
      _Vantrel_LocalSurrogate* surrogate = ior->counted_local_surrogate();
      if (surrogate != nullptr) {
        _Vantrel_TypeRef servant_type;
        if (hooks()->surrogate_interface(surrogate, servant_type)) {
          sent = servant_type;
        }
        hooks()->surrogate_dec_ref(surrogate);
      }
      _Vantrel_IDL_ObjrefType const* objref = _Vantrel_IDL_ObjrefType::narrow(*sent.type());
      if (objref != nullptr) {
        type_id = objref->id();
      }
    }
  }
  if (!out.marshal(static_cast<_Vantrel_TxType const&>(type_id))) {
    return 0;
  }
  ULong count = ior != nullptr ? ior->pd_profiles.count() : 0;
  if (!out.marshal(count)) {
    return 0;
  }
  if (ior == nullptr) {
    return 1;
  }
  KRMB_ListIter<_IOP_Profile> cursor(ior->pd_profiles);
  _IOP_Profile* profile = nullptr;
  while (cursor.current(profile)) {
    VANTREL_ASSERT(profile->valid());
    if (!out.marshal((*profile)->tag()) || !(*profile)->data().marshal(out)) {
      return 0;
    }
    cursor.next();
  }
  return 1;
}

_Vantrel_Boolean _IOP_IOR::demarshal(_Vantrel_Transport_InStream& in, _IOP_IOR*& ior) {
  _Vantrel_String type_id;
  ULong count = 0;
  if (!in.demarshal(static_cast<_Vantrel_TxType&>(type_id)) || !in.demarshal(count)) {
    return 0;
  }
  // Each profile takes at least its tag and its data's length.
  if (!Vantrel_wire_count_ok(count, Vantrel::WireBounds::max_sequence_length, 8, in)) {
    return 0;
  }
  _IOP_ProfileList list;
  _Vantrel_String endpoint;
  _Vantrel_String key;
  for (ULong i = 0; i < count; ++i) {
    ULong tag = 0;
    _IOP_OctetSeq data;
    if (!in.demarshal(tag) || !data.demarshal(in)) {
      return 0;
    }
    _IOP_Profile profile(tag, data);
    if (!profile.valid()) {
      return 0;
    }
    if (i == 0) {
      endpoint = profile->endpoint_id();
      key = profile->object_id();
    }
    if (!list.append(profile)) {
      return 0;
    }
  }
  _IOP_IOR* result = generate(type_id, list);
  if (result == nullptr) {
    // Without profiles the reference is nil; with them only short memory gives no IOR.
    if (count > 0) {
      return 0;
    }
  } else {
    result->set_endpoint(endpoint);
    result->set_objectkey(key);
  }
  ior = result;
  return 1;
}

_Vantrel_Boolean _IOP_IOR::stringify(_Vantrel_String& text, _IOP_IOR* ior,
                                     _Vantrel_TypeRef const& type) {
  _IOP_EncapsOutStream out(256);
  if (!marshal(out, ior, type)) {
    return 0;
  }
  _IOP_OctetSeq octets = out.octet_sequence<_IOP_OctetSeq>();
  _Vantrel_String hex = octets.as_hex();
  if (hex.length() != 2 * static_cast<std::size_t>(octets.length())) {
    return 0; // out of memory
  }
  text = _Vantrel_String("IOR:") + hex;
  return 1;
}

namespace {
// The value of a hexadecimal digit of either case; -1 for any other character.
int hex_value(char c) {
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
}
} // namespace

_Vantrel_Boolean _IOP_IOR::unstringify(_Vantrel_AddressableString const& text, _IOP_IOR*& ior) {
  char const* chars = text.c_str();
  ULong length = text.length();
  if (chars == nullptr || length < 4 || std::strncmp(chars, "IOR:", 4) != 0) {
    return 0;
  }
  // Malformed text is refused rather than read as other octets, which could still form a
  // reference (all zeros read as nil).
  if ((length - 4) % 2 != 0) {
    return 0;
  }
  ULong n = (length - 4) / 2;
  if (n == 0) {
    return 0;
  }
  Vantrel::Octet* octets = static_cast<Vantrel::Octet*>(MSD_array_new(n));
  if (octets == nullptr) {
    return 0;
  }
  char const* digits = chars + 4;
  for (ULong i = 0; i < n; ++i) {
    int high = hex_value(digits[2 * static_cast<std::size_t>(i)]);
    int low = hex_value(digits[2 * static_cast<std::size_t>(i) + 1]);
    if (high < 0 || low < 0) {
      MSD_array_delete(octets);
      return 0;
    }
    octets[i] = static_cast<Vantrel::Octet>(high << 4 | low);
  }
  _IOP_OctetSeq encapsulation(n, octets, 0);
  if (encapsulation.length() != n) {
    return 0; // out of memory; the octets went with the failed body
  }
  _IOP_EncapsInStream in(encapsulation);
  return demarshal(in, ior);
}
