// The TCP transport's pieces around its client and server: request ids, the client's reader
// thread, the listening port of an endpoint id, the profiles a servant gets, binding through a
// connection a bidirectional profile names, and the description's hold on its connections.

#include "tests/iiop/iiop_test_util.h"
#include "tests/support/iiop_listen_address.h"
#include "tests/support/ior_directory_init.h"
#include "vantrel_core/plax/iop/ior.h"
#include "vantrel_core/plax/soa/soa.h"
#include "vantrel_core/plax/vantrel/call_info.h"
#include "vantrel_core/plax/vantrel/impl_base.h"
#include "vantrel_core/plax/vantrel/mapping.h"
#include "vantrel_core/plax/vantrel/object.h"
#include "vantrel_core/transports/iiop/iiop_client.h"
#include "vantrel_core/transports/iiop/iiop_info.h"
#include "vantrel_core/transports/iiop/iiop_listening_point.h"
#include "vantrel_core/transports/iiop/iiop_profile.h"
#include "vantrel_core/transports/iiop/iiop_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using iiop_test::Octets;

namespace {

[[maybe_unused]] std::string const own_listen_address = vantrel_test::listen_on_own_loopback();

Octets operator+(Octets a, Octets const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Octets u32(std::uint32_t v, bool little) {
  Octets o(4);
  for (int i = 0; i < 4; ++i) {
    o[little ? i : 3 - i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  return o;
}

_Vantrel_String str(char const* s) {
  return _Vantrel_String(s, -1, Vantrel::copy);
}

Vantrel::ULong connection_count() {
  MSD_Lock lock(IIOP_Transport::Info::list_mutex());
  MS_Seq<IIOP_Transport::ListeningPoint*>* list = IIOP_Transport::Info::listening_points();
  return list != nullptr ? list->length() : 0;
}

// The broker started, with its references written to a folder of the test's own.
class IiopTransport : public ::testing::Test {
protected:
  void SetUp() override {
    dir = ior.start("/tmp/vantrel-iiopt-XXXXXX", "iiop");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

  // The transport's description, as the broker registered it.
  static IIOP_Transport::Info* description() {
    for (auto node = _Vantrel_Transport_Info::instance_list().head(); node; node = node->next) {
      if (node->info->tag() == IIOP_Transport::Info::key_tag()) {
        return static_cast<IIOP_Transport::Info*>(node->info);
      }
    }
    return nullptr;
  }

  std::string dir;
  vantrel_test::IorDirectoryInit ior;
};

TEST(IiopRequest, IdsStartAtZeroInEachProcess) {
  EXPECT_EQ(IIOP_Transport::Request::next_id(), 0u);
  EXPECT_EQ(IIOP_Transport::Request::next_id(), 1u);
}

TEST(IiopServerPort, TheEndpointIdNamesTheListeningPort) {
  struct Case {
    char const* name;
    Vantrel::UShort port;
  } const cases[] = {
      {"here:9600", 9600},   {"no colon", 9500},   {"here:0", 0}, {"a:b:7", 9500},
      {"host:65535", 65535}, {"here:80 more", 80}, {"", 9500},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(IIOP_Transport::Server::listen_port(str(c.name)), c.port) << c.name;
  }
  EXPECT_EQ(IIOP_Transport::Server::listen_port(_Vantrel_String()), 9500);
}

// With a reader thread the connection is read without any call: a LocateRequest from the peer
// is answered there; shutdown ends the reader and the client.
TEST_F(IiopTransport, TheReaderThreadAnswersWhatThePeerSends) {
  IIOP_Transport::Info* info = description();
  ASSERT_NE(info, nullptr);
  iiop_test::Listener peer(0);
  ASSERT_GE(peer.fd, 0);
  IIOP_Transport::Client* client = info->bind(str(peer.host.c_str()), peer.port);
  ASSERT_NE(client, nullptr);
  int const fd = peer.accept_one();
  ASSERT_GE(fd, 0);
  client->run();
  EXPECT_TRUE(client->reader_running());
  // Idle seconds do not end the reader.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_TRUE(client->reader_running());
  Octets const locate = {'G',  'I', 'O', 'P', 1, 0, 1, 3, 12, 0, 0, 0, // LocateRequest, size 12
                         0x51, 0,   0,   0,                            // request id
                         4,    0,   0,   0,   1, 2, 3, 4};             // a key nobody serves
  ASSERT_TRUE(iiop_test::send_octets(fd, locate));
  Octets const reply = iiop_test::receive_octets(fd, 20);
  ASSERT_EQ(reply.size(), 20u);
  EXPECT_EQ(reply[7], 4); // LocateReply
  bool const little = reply[6] == 1;
  EXPECT_EQ(Octets(reply.begin() + 8, reply.end()),
            u32(8, little) + u32(0x51, little) + u32(0, little)); // size, id, UNKNOWN_OBJECT
  // The reader is detached: there is nothing to join, and it is no longer counted as running.
  EXPECT_NE(client->shutdown(), 0);
  EXPECT_FALSE(client->reader_running());
  EXPECT_FALSE(client->is_valid());
  close(fd);
  client->_release();
}

// An unexpected message ends the reader: the client is invalidated and the connection closed.
TEST_F(IiopTransport, AnUnexpectedMessageEndsTheReader) {
  IIOP_Transport::Info* info = description();
  ASSERT_NE(info, nullptr);
  iiop_test::Listener peer(0);
  ASSERT_GE(peer.fd, 0);
  IIOP_Transport::Client* client = info->bind(str(peer.host.c_str()), peer.port);
  ASSERT_NE(client, nullptr);
  int const fd = peer.accept_one();
  ASSERT_GE(fd, 0);
  client->run();
  ASSERT_TRUE(iiop_test::send_octets(fd, Octets{'G', 'I', 'O', 'P', 1, 0, 1, 6, 0, 0, 0, 0}));
  EXPECT_TRUE(iiop_test::receive_octets(fd, 1, 5000).empty()); // closed
  auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (client->reader_running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(client->reader_running());
  EXPECT_FALSE(client->is_valid());
  close(fd);
  client->_release();
}

class Servant : public _Vantrel_ImplBase {
public:
  _Vantrel_Mapping const& _mapping() const override { return Vantrel::core_mapping(); }
};

// A servant gets an IIOP profile of this server's host and port, then a bidirectional profile
// naming the transport's connections in list order.
TEST_F(IiopTransport, RegisteringAServantAddsBothProfiles) {
  ASSERT_NE(description(), nullptr);
  description()->server();
  IIOP_Transport::Server* server = IIOP_Transport::Info::the_server();
  ASSERT_NE(server, nullptr);
  server->add_name(str("here:0"));
  ASSERT_NE(server->port(), 0);
  iiop_test::Listener first(0);
  iiop_test::Listener second(0);
  IIOP_Transport::Client* a = description()->bind(str(first.host.c_str()), first.port);
  IIOP_Transport::Client* b = description()->bind(str(second.host.c_str()), second.port);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Servant servant;
  _IOP_ProfileList profiles;
  server->register_impl(servant, str("key"), SOA::endpoint_id(), profiles);
  _IOP_Profile iiop;
  ASSERT_TRUE(_IOP_ProfileIter(profiles, 0, IOP::TAG_INTERNET_IIOP).current(iiop));
  _IIOP_Profile* body = _IIOP_Profile::narrow(iiop);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(std::string(body->host().c_str()), server->host().c_str());
  EXPECT_EQ(body->port(), server->port());
  EXPECT_EQ(std::string(body->object_id().c_str()), "key");
  _IOP_Profile bidi;
  ASSERT_TRUE(_IOP_ProfileIter(profiles, 0, IOP::TAG_INTERNET_BIDI_IIOP).current(bidi));
  _BiDiIIOP_Profile* points = _BiDiIIOP_Profile::narrow(bidi);
  ASSERT_NE(points, nullptr);
  ASSERT_EQ(points->listen_points().length(), 2u);
  IIOP_Transport::ListeningPoint* lp_a = a->lp();
  IIOP_Transport::ListeningPoint* lp_b = b->lp();
  EXPECT_EQ(points->listen_points()[0].port, lp_a->port());
  EXPECT_EQ(points->listen_points()[1].port, lp_b->port());
  EXPECT_TRUE(points->listen_points()[0].host == lp_a->host());
  a->_release();
  b->_release();
}

// A reference whose bidirectional profile names a connection of this transport is bound to that
// connection: its IIOP profile gets a client on it and no connection is opened.
TEST_F(IiopTransport, ABidirectionalProfileBindsTheConnectionItNames) {
  IIOP_Transport::Info* info = description();
  ASSERT_NE(info, nullptr);
  iiop_test::Listener peer(0);
  ASSERT_GE(peer.fd, 0);
  IIOP_Transport::Client* existing = info->bind(str(peer.host.c_str()), peer.port);
  ASSERT_NE(existing, nullptr);
  IIOP_Transport::ListeningPoint* lp = existing->lp();
  Vantrel::ULong const connections = connection_count();

  MS_Seq<IIOP::ListenPoint> names;
  names.append(lp->listen_point());
  _IOP_ProfileList profiles;
  // Nobody listens at the IIOP profile's address: a connection attempt would fail.
  profiles.append(_IIOP_Profile::create(str("obj"), str("elsewhere"), str("127.250.255.254"), 1));
  profiles.append(_BiDiIIOP_Profile::create(names));
  _IOP_IOR* ior = _IOP_IOR::generate(str("IDL:Probe:1.0"), profiles);
  ASSERT_NE(ior, nullptr);
  _Vantrel_Object object(ior);
  ior->unreference();
  _Vantrel_CallInfo call_info;
  _IOP_Profile bound = info->bind(object, call_info);
  ASSERT_TRUE(bound.valid());
  ASSERT_NE(_IIOP_Profile::narrow(bound), nullptr);
  IIOP_Transport::Client* client = IIOP_Transport::Client::narrow(bound.rpc_client());
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->lp(), lp);
  EXPECT_EQ(connection_count(), connections);
  existing->_release();
}

// A description holds one reference on each of its connections and releases them all when it
// is destroyed.
TEST(IiopDescription, DestroyingItReleasesEveryConnection) {
  std::vector<IIOP_Transport::ListeningPoint*> points;
  {
    IIOP_Transport::Info info;
    for (Vantrel::UShort port : {9101, 9102, 9103}) {
      int const fd = socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      win32_resource_t* socket = iiop_test::record_of(fd);
      _Vantrel_String host = str("127.250.0.9");
      IIOP_Transport::Info::add_listening_point(host, port, socket);
    }
    ASSERT_EQ(connection_count(), 3u);
    for (Vantrel::ULong i = 0; i < 3; ++i) {
      IIOP_Transport::ListeningPoint* lp = (*IIOP_Transport::Info::listening_points())[i];
      lp->_add_ref();
      EXPECT_EQ(lp->_refcount(), 2u);
      points.push_back(lp);
    }
  }
  EXPECT_EQ(IIOP_Transport::Info::listening_points(), nullptr);
  for (IIOP_Transport::ListeningPoint* lp : points) {
    EXPECT_EQ(lp->_refcount(), 1u);
    lp->_release();
  }
}

} // namespace
