/*
 * Exercises _IOP_IOR references: how they are interned, counted, read, written, and bound to
 * clients and surrogates. wire_ior builds a list of stream calls that a ScriptedInStream plays to
 * demarshal; a RecordingOutStream collects marshal's writes as the same kind of list, so the two
 * compare directly. Tests on the IorTest fixture run with a factory registered for keyed_tag and
 * end with a heap block check, so references they obtain must be unreferenced. Binding tests
 * install test_hooks, whose callbacks change plain counters and a shared list of names.
 */
#include "vantrel_core/plax/iop/default_profile.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/iop/profile_factory.h"
#include "vantrel_core/plax/vantrel/typecode.h"

#include "tests/support/alloc_counter.h"
#include "tests/support/stream_fakes.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using vantrel_test::Call;
using vantrel_test::LeakCheck;
using vantrel_test::RecordingOutStream;
using vantrel_test::ScriptedInStream;

namespace {

_IOP_OctetSeq seq_of(std::string const& octets) {
  return _IOP_OctetSeq(static_cast<Vantrel::ULong>(octets.size()),
                       reinterpret_cast<Vantrel::Octet*>(const_cast<char*>(octets.data())), 1);
}

std::string text_of(_Vantrel_String const& s) {
  return s.is_null() ? std::string() : std::string(s.c_str(), s.length());
}

struct WireProfile {
  Vantrel::ULong tag;
  std::string data;
};

// The wire form: type id as a string, the profile count, then tag and octet sequence each.
std::vector<Call> wire_ior(std::string const& type_id, std::vector<WireProfile> const& profiles) {
  // wire_string yields two calls, the length with the NUL counted and then the characters, so the
  // profile count is element 2. The truncated-list case below patches that index.
  std::vector<Call> calls = Call::wire_string(type_id);
  calls.push_back(Call::ulong(static_cast<Vantrel::ULong>(profiles.size())));
  for (WireProfile const& p : profiles) {
    calls.push_back(Call::ulong(p.tag));
    calls.push_back(Call::ulong(static_cast<Vantrel::ULong>(p.data.size())));
    // Empty data is only its count: no octets call follows, and an extra one here would leave the
    // script unfinished.
    if (!p.data.empty()) {
      calls.push_back(Call::octets(p.data));
    }
  }
  return calls;
}

_IOP_ProfileList list_of(std::vector<_IOP_Profile> const& profiles) {
  _IOP_ProfileList list;
  for (_IOP_Profile const& p : profiles) {
    list.append(p);
  }
  return list;
}

// A profile body whose endpoint and object key come from its octets "endpoint/key".
class KeyedProfile : public _IOP_ProfileBase {
public:
  KeyedProfile(Vantrel::ULong tag, _IOP_OctetSeq const& data)
      : _IOP_ProfileBase(tag), pd_data(data) {}
  _IOP_OctetSeq data() const override { return pd_data; }
  _Vantrel_Transport_RPC_Client* rpc_client() const override { return nullptr; }
  void unbind() override {}
  void* safe_cast(char&) override { return nullptr; }
  void const* safe_cast(char&) const override { return nullptr; }
  _Vantrel_String endpoint_id() const override { return part(0); }
  _Vantrel_String object_id() const override { return part(1); }

private:
  // Splits at the first slash: "endpoint-7/scanner" gives "endpoint-7" for 0 and "scanner" for 1.
  // KeyedFactory refuses text without a slash, for which npos + 1 would wrap to 0 and both parts
  // would be the whole text.
  _Vantrel_String part(int which) const {
    std::string text = text_of(pd_data.as_string());
    std::size_t slash = text.find('/');
    std::string piece = which == 0 ? text.substr(0, slash) : text.substr(slash + 1);
    return _Vantrel_String(piece.c_str());
  }
  _IOP_OctetSeq pd_data;
};

class KeyedFactory : public _IOP_ProfileFactory {
public:
  // A null result refuses the data and makes the whole IOR read fail, which the "no-slash" case
  // below depends on.
  _IOP_ProfileBase* generate(Vantrel::ULong tag, _IOP_OctetSeq const& data) override {
    std::string text = text_of(data.as_string());
    if (text.find('/') == std::string::npos) {
      return nullptr;
    }
    return new KeyedProfile(tag, data);
  }
};

Vantrel::ULong const keyed_tag = 0x4B455931u;

class IorTest : public ::testing::Test {
protected:
  void SetUp() override {
    _IOP_ProfileFactory::register_factory(keyed_tag, &factory);
    // Build what lives for the whole process (the streams' mapping, map buckets of the tags used
    // here) before blocks are counted.
    ScriptedInStream warm({});
    for (Vantrel::ULong tag : {0x1234u, 0x1235u, 0x99u}) {
      _IOP_Profile(tag, seq_of("warm"));
    }
    // Taken last, replacing the snapshot from the fixture's construction, so that registration and
    // warm-up do not count as gained blocks.
    leaks = LeakCheck();
  }
  void TearDown() override { EXPECT_EQ(leaks.gained(), 0); }

  // Reads one IOR from the script; the result (null on failure) is counted for the caller.
  _IOP_IOR* read(std::vector<Call> script, bool expect_ok = true) {
    ScriptedInStream in(std::move(script));
    // A non-null address that is no IOR keeps the outcomes apart: a failure must leave it in
    // place, while a nil reference must overwrite it with null. It is only compared, never
    // dereferenced.
    _IOP_IOR* ior = reinterpret_cast<_IOP_IOR*>(&sentinel);
    _Vantrel_Boolean ok = _IOP_IOR::demarshal(in, ior);
    EXPECT_EQ(static_cast<bool>(ok), expect_ok);
    if (!ok) {
      EXPECT_EQ(ior, reinterpret_cast<_IOP_IOR*>(&sentinel)) << "a failed read changed ior";
      return nullptr;
    }
    EXPECT_TRUE(in.finished());
    return ior;
  }

  KeyedFactory factory;
  LeakCheck leaks;
  int sentinel = 0;
};

// Profiles in either order and a matching type id lead to one object. Each successful generate
// hands out one count, so five results need five releases although first, reordered and untyped
// are the same IOR.
TEST_F(IorTest, GenerateInternsByTypeIdAndProfilesInAnyOrder) {
  EXPECT_EQ(_IOP_IOR::generate("IDL:Scan2:1.0", _IOP_ProfileList()), nullptr);

  _IOP_Profile a(0x1234, seq_of("a"));
  _IOP_Profile b(0x1235, seq_of("b"));
  _IOP_IOR* first = _IOP_IOR::generate("IDL:Scan2:1.0", list_of({a, b}));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->_refcount(), 1u);

  _IOP_IOR* reordered = _IOP_IOR::generate("IDL:Scan2:1.0", list_of({b, a}));
  EXPECT_EQ(reordered, first);
  EXPECT_EQ(first->_refcount(), 2u);
  // An empty type id on either side matches.
  _IOP_IOR* untyped = _IOP_IOR::generate(_Vantrel_String(), list_of({a, b}));
  EXPECT_EQ(untyped, first);

  // Made only after the untyped request; otherwise two references would hold both a and b, and the
  // empty id could match either.
  _IOP_IOR* other_id = _IOP_IOR::generate("IDL:Device:1.0", list_of({a, b}));
  _IOP_IOR* fewer = _IOP_IOR::generate("IDL:Scan2:1.0", list_of({a}));
  EXPECT_NE(other_id, first);
  EXPECT_NE(fewer, first);
  EXPECT_EQ(text_of(other_id->type_id()), "IDL:Device:1.0");
  // The three are first, other_id and fewer. Repeated requests for first raise its refcount, not
  // this count, and fewer does not hold b.
  EXPECT_EQ(a->_iors().count(), 3u);

  for (_IOP_IOR* ior : {first, reordered, untyped, other_id, fewer}) {
    ior->unreference();
  }
  EXPECT_EQ(a->_iors().count(), 0u);
  EXPECT_EQ(b->_iors().count(), 0u);
}

TEST_F(IorTest, TheSameOctetsReadTwiceGiveTheSameReference) {
  auto script = wire_ior("IDL:Scan2:1.0", {{0x1234, "\x01"}, {0x1235, "two"}});
  _IOP_IOR* one = read(script);
  _IOP_IOR* two = read(script);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one, two);
  EXPECT_EQ(one->_refcount(), 2u);
  EXPECT_EQ(text_of(one->type_id()), "IDL:Scan2:1.0");
  EXPECT_EQ(one->getProfileList().count(), 2u);
  one->unreference();
  two->unreference();
}

TEST_F(IorTest, EndpointAndObjectKeyComeFromTheFirstProfile) {
  _IOP_IOR* ior =
      read(wire_ior("IDL:Scan2:1.0", {{keyed_tag, "endpoint-7/scanner"}, {keyed_tag, "e/other"}}));
  ASSERT_NE(ior, nullptr);
  EXPECT_EQ(text_of(ior->endpoint_id()), "endpoint-7");
  EXPECT_EQ(text_of(ior->object_key()), "scanner");
  ior->unreference();
}

// Nil is a successful read that yields null, so read() keeps expecting true here. A type id on the
// wire does not change that.
TEST_F(IorTest, ACountOfZeroReadsAsNil) {
  EXPECT_EQ(read(wire_ior("", {})), nullptr);
  EXPECT_EQ(read(wire_ior("IDL:Scan2:1.0", {})), nullptr);
}

TEST_F(IorTest, UnknownTagsAreKeptRawAndWrittenBackUnchanged) {
  // The explicit length is needed because the data begins with a NUL; the bare literal would give
  // an empty string.
  std::string const raw("\x00\x01\x02\xFF\x10", 5);
  auto script = wire_ior("IDL:Device:1.0", {{0x1234, raw}, {0x1235, ""}});
  _IOP_IOR* ior = read(script);
  ASSERT_NE(ior, nullptr);
  _IOP_Profile kept;
  ASSERT_TRUE(ior->profiles(0x1234).current(kept));
  EXPECT_NE(_IOP_DefaultProfile::narrow(kept), nullptr);

  RecordingOutStream out;
  ASSERT_TRUE(_IOP_IOR::marshal(out, ior, _Vantrel_TypeRef()));
  EXPECT_EQ(out.calls(), script);
  ior->unreference();
}

// Each script must make demarshal return false and leave the caller's pointer alone, which read()
// checks. TearDown then covers whatever was built before the failure, such as the good first
// profile in the last case.
TEST_F(IorTest, HostileInputFailsCleanly) {
  struct Case {
    char const* what;
    std::vector<Call> script;
  };
  std::vector<Case> cases = {
      {"nothing", {}},
      {"no count", Call::wire_string("IDL:Scan2:1.0")},
      {"huge profile count",
       [] {
         auto calls = Call::wire_string("");
         calls.push_back(Call::ulong(0xFFFFFFFFu));
         return calls;
       }()},
      {"truncated profile list",
       [] {
         auto calls = wire_ior("", {{0x1234, "ab"}});
         // The count now announces two profiles while one follows, so the script ends where the
         // second tag is due.
         calls[2] = Call::ulong(2);
         return calls;
       }()},
      {"truncated octets",
       [] {
         auto calls = wire_ior("", {{0x1234, "ab"}});
         calls.back() = Call::octets("a");
         return calls;
       }()},
      {"huge octet count",
       {Call::ulong(1), Call::string(std::string(1, '\0')), Call::ulong(1), Call::ulong(0x99),
        Call::ulong(0xFFFFFFF0u)}},
      {"profile the factory cannot read", wire_ior("", {{0x1234, "ok"}, {keyed_tag, "no-slash"}})},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(c.script, false), nullptr);
  }
}

// A profile takes at least 8 octets, 4 for the tag and 4 for the data count, so three need 24
// while the stream reports 16. The read must fail with the script consumed exactly up to the
// profile count.
TEST_F(IorTest, ProfileCountsAreCheckedAgainstWhatIsLeft) {
  auto script = Call::wire_string("");
  script.push_back(Call::ulong(3));
  ScriptedInStream in(script);
  in.set_remaining(16);
  _IOP_IOR* ior = nullptr;
  EXPECT_FALSE(_IOP_IOR::demarshal(in, ior));
  EXPECT_EQ(in.consumed(), script.size());
}

TEST_F(IorTest, MarshalSendsTheObjectTypeWhenTheReferenceHasNoTypeId) {
  _Vantrel_IDL_ObjrefType scan2("IDL:Scan2:1.0", "Scan2", 0);
  _IOP_Profile p(0x1234, seq_of("p"));
  _IOP_IOR* untyped = _IOP_IOR::generate(_Vantrel_String(), list_of({p}));
  ASSERT_NE(untyped, nullptr);

  auto expected = wire_ior("IDL:Scan2:1.0", {{0x1234, "p"}});
  RecordingOutStream typed;
  ASSERT_TRUE(_IOP_IOR::marshal(typed, untyped, _Vantrel_TypeRef(&scan2)));
  EXPECT_EQ(typed.calls(), expected);

  // A type argument that is no object-reference type gives the empty id.
  RecordingOutStream plain;
  ASSERT_TRUE(_IOP_IOR::marshal(plain, untyped, _Vantrel_String::_tc()));
  EXPECT_EQ(plain.calls(), wire_ior("", {{0x1234, "p"}}));

  RecordingOutStream nil;
  ASSERT_TRUE(_IOP_IOR::marshal(nil, nullptr, _Vantrel_TypeRef(&scan2)));
  EXPECT_EQ(nil.calls(), wire_ior("", {}));

  // The result is that of the first failed write; nothing is written after it.
  for (int fail_at = 1; fail_at <= 6; ++fail_at) {
    // The six writes are id length, id, profile count, tag, octet count and octets. The failing
    // write is not recorded, so fail_at 4 leaves 3 calls and nothing of the profile.
    RecordingOutStream failing(fail_at);
    EXPECT_FALSE(_IOP_IOR::marshal(failing, untyped, _Vantrel_TypeRef(&scan2))) << fail_at;
    EXPECT_EQ(failing.calls().size(), static_cast<std::size_t>(fail_at - 1)) << fail_at;
  }
  untyped->unreference();
}

// held keeps one count throughout, so the shared IOR outlives the threads' work. Each of the 8000
// rounds takes two counts, from generate and reference(), and gives back two; a lost update would
// leave held at something other than 1.
TEST_F(IorTest, ConcurrentInterningAndReleaseKeepCountsExact) {
  _IOP_Profile p(0x1234, seq_of("shared"));
  _IOP_IOR* held = _IOP_IOR::generate("IDL:Scan2:1.0", list_of({p}));
  ASSERT_NE(held, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&p] {
      for (int i = 0; i < 2000; ++i) {
        _IOP_IOR* ior = _IOP_IOR::generate("IDL:Scan2:1.0", list_of({p}));
        ior->reference();
        ior->unreference();
        ior->unreference();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(held->_refcount(), 1u);
  EXPECT_EQ(p->_iors().count(), 1u);
  held->unreference();
}

// The mutex must keep its address across the stage callbacks, since a replaced one would not
// exclude a holder of the old. Afterwards a URL reference starts with one count, gains a second
// and is released twice.
TEST(IorMutex, ExistsBeforeAndAfterTheStages) {
  MSD_Mutex* before = &_IOP_IOR::_mutex();
  _IOP_IOR::callback(static_cast<Vantrel::Stage>(0));
  _IOP_IOR::callback(static_cast<Vantrel::Stage>(1));
  EXPECT_EQ(&_IOP_IOR::_mutex(), before);
  _IOP_IOR* url = new _IOP_IOR(_Vantrel_String("corbaloc:elsewhere"));
  url->reference();
  url->unreference();
  url->unreference();
}

// ---- binding state and the URL form, through installed hooks ----

struct FakeCounted {
  // The IOR sees only the cast address of this counter, so it may pass it to the hooks but must
  // not look behind it.
  int count = 0;
};

_Vantrel_Transport_RPC_Client* as_client(FakeCounted& f) {
  return reinterpret_cast<_Vantrel_Transport_RPC_Client*>(&f);
}
_Vantrel_LocalSurrogate* as_surrogate(FakeCounted& f) {
  return reinterpret_cast<_Vantrel_LocalSurrogate*>(&f);
}
FakeCounted& fake(void* p) {
  return *static_cast<FakeCounted*>(p);
}

_Vantrel_IDL_ObjrefType& servant_type() {
  static _Vantrel_IDL_ObjrefType type("IDL:Scan2Ex:1.0", "Scan2Ex", 0);
  return type;
}

// The hooks are lambdas without captures and cannot reach a test's locals, so they record names in
// this static list.
std::vector<std::string>& asked_names() {
  static std::vector<std::string> names;
  return names;
}

// Filled by position: take and drop a client, take and drop a surrogate, give a surrogate's type,
// then look up a name served here.
_IOP_IOR_Hooks const test_hooks = {
    [](_Vantrel_Transport_RPC_Client* c) { ++fake(c).count; },
    [](_Vantrel_Transport_RPC_Client* c) { --fake(c).count; },
    [](_Vantrel_LocalSurrogate* s) { ++fake(s).count; },
    [](_Vantrel_LocalSurrogate* s) { --fake(s).count; },
    [](_Vantrel_LocalSurrogate*, _Vantrel_TypeRef& type) -> _Vantrel_Boolean {
      type = _Vantrel_TypeRef(&servant_type());
      return 1;
    },
    [](_Vantrel_String const& name, _Vantrel_String& endpoint) -> _Vantrel_Boolean {
      asked_names().push_back(text_of(name));
      if (text_of(name) != "NameService") {
        return 0;
      }
      endpoint = _Vantrel_String("local-endpoint");
      return 1;
    },
};

// Binding a new client takes a count on it and drops the one on the client it replaces; binding
// the same client again changes nothing. The counters must outlive the IOR, whose last unreference
// still calls the hooks on them.
TEST(IorBinding, ClientsAndSurrogatesAreCountedAndReleasedWithTheReference) {
  _IOP_IOR::install_hooks(&test_hooks);
  FakeCounted first;
  FakeCounted second;
  FakeCounted surrogate;
  _IOP_Profile p(0x1234, seq_of("bound"));
  _IOP_IOR* ior = _IOP_IOR::generate(_Vantrel_String(), list_of({p}));
  ASSERT_NE(ior, nullptr);

  ior->bound_rpc_client(as_client(first));
  EXPECT_EQ(first.count, 1);
  ior->bound_rpc_client(as_client(first));
  EXPECT_EQ(first.count, 1);
  ior->bound_rpc_client(as_client(second));
  EXPECT_EQ(first.count, 0);
  EXPECT_EQ(second.count, 1);
  EXPECT_EQ(ior->bound_rpc_client(), as_client(second));

  ior->bound_profile(p);
  EXPECT_EQ(ior->bound_profile(), p);

  // A served object's own interface names an untyped reference.
  ior->local_surrogate(as_surrogate(surrogate));
  EXPECT_EQ(surrogate.count, 1);
  RecordingOutStream out;
  ASSERT_TRUE(_IOP_IOR::marshal(out, ior, _Vantrel_TypeRef()));
  EXPECT_EQ(out.calls().front(), Call::ulong(16)); // "IDL:Scan2Ex:1.0" and its NUL

  ior->unreference();
  EXPECT_EQ(second.count, 0);
  EXPECT_EQ(surrogate.count, 0);
}

// The adapter is asked only for a loopback host with a port, and the name is what follows the
// slash; text before the scheme is skipped. "Other" is asked for but refused, so it gets neither
// key nor endpoint.
TEST(IorBinding, LoopbackUrlsOfObjectsServedHereGetTheirKeyAndEndpoint) {
  _IOP_IOR::install_hooks(&test_hooks);
  struct Case {
    char const* url;
    char const* asked; // null: the adapter is not asked
    bool served;
  } const cases[] = {
      {"http://127.0.0.1:9000/NameService", "NameService", true},
      {"x http://localhost:80/NameService", "NameService", true},
      {"http://localhost:80/Other", "Other", false},
      {"http://example.org:80/NameService", nullptr, false},
      {"http://localhost/NameService", nullptr, false},
      {"", nullptr, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.url);
    asked_names().clear();
    LeakCheck leaks;
    {
      _IOP_IOR* ior = new _IOP_IOR(_Vantrel_String(c.url));
      EXPECT_EQ(text_of(ior->url()), c.url);
      EXPECT_TRUE(ior->type_id().is_null());
      EXPECT_EQ(ior->getProfileList().count(), 0u);
      EXPECT_EQ(asked_names(), c.asked != nullptr ? std::vector<std::string>{c.asked}
                                                  : std::vector<std::string>{});
      EXPECT_EQ(text_of(ior->object_key()), c.served ? "NameService" : "");
      EXPECT_EQ(text_of(ior->endpoint_id()), c.served ? "local-endpoint" : "");
      ior->unreference();
    }
    asked_names().clear();
    // clear() alone keeps the vector's buffer, which was allocated after the snapshot and would
    // show up as a gained block.
    asked_names().shrink_to_fit();
    EXPECT_EQ(leaks.gained(), 0);
  }
}

TEST(IorBinding, WithoutHooksAUrlKeepsOnlyItsText) {
  _IOP_IOR* ior = new _IOP_IOR(_Vantrel_String("http://127.0.0.1:9000/NameService"));
  EXPECT_TRUE(ior->object_key().is_null());
  EXPECT_TRUE(ior->endpoint_id().is_null());
  ior->unreference();
}

} // namespace
