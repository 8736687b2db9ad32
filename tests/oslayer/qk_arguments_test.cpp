/*
 * Calls the socket, wait-handle and semaphore functions with a required pointer missing and checks
 * the status word each call answers with. All calls are made while the case table is being built,
 * from top to bottom; the loop afterwards only compares the results and names the call on a
 * mismatch. The record they share carries descriptor -1, so no call can reach a real socket
 * through it.
 */
#include "oslayer/qk_handle.h"
#include "oslayer/qk_net.h"
#include "oslayer/qk_semaphore.h"
#include "oslayer/qk_status.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdint>

namespace {

TEST(QkArguments, MissingArgumentsGiveTheirStatusWords) {
  win32_resource_t rec{};
  rec.socket = -1;
  // Given to accept as its output. The last check finds it unchanged, so accept has to test its
  // arguments before it touches the output; an accept that fails later sets the pointer to null
  // instead.
  win32_resource_t* recp = &rec;
  // Close takes the address of a record pointer, so there are two ways to pass nothing: a null
  // address, or the address of a null pointer. Both must give the same status. null_handle does
  // the same for qkHandleDestroy.
  win32_resource_t* null_rec = nullptr;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  char buffer[4];
  qk_wait_handle_t* null_handle = nullptr;
  const timeval timeout{0, 0};

  // Where two arguments are missing, the expected word fixes the order of the checks:
  // "connect/rec" passes neither record nor address and must report the record. A query returns
  // membership rather than a status, so a missing handle gives 0, the same as a socket that is not
  // in the set.
  struct Case {
    const char* call;
    // qkNetRecv and qkNetSend return the status word in a signed integer, and the cast in their
    // rows gives back the same 32 bits for the comparison.
    std::uint32_t status;
    std::uint32_t expected;
  } const cases[] = {
      {"socket/rec", qkNetSocket(nullptr, AF_INET, SOCK_STREAM, 0), QK_STATUS_NO_SOCKET},
      {"bind/rec", qkNetBind(nullptr, &addr, len), QK_STATUS_NO_SOCKET},
      {"bind/addr", qkNetBind(&rec, nullptr, len), QK_STATUS_NO_ADDRESS},
      {"connect/rec", qkNetConnect(nullptr, nullptr, len), QK_STATUS_NO_SOCKET},
      {"connect/addr", qkNetConnect(&rec, nullptr, len), QK_STATUS_NO_ADDRESS},
      {"listen/rec", qkNetListen(nullptr, 5), QK_STATUS_NO_SOCKET},
      {"accept/listener", qkNetAccept(nullptr, &recp, &addr, &len), QK_STATUS_NO_SOCKET},
      {"accept/rec", qkNetAccept(&rec, nullptr, &addr, &len), QK_STATUS_NO_SOCKET},
      {"accept/addr", qkNetAccept(&rec, &recp, nullptr, &len), QK_STATUS_NO_ADDRESS},
      {"accept/len", qkNetAccept(&rec, &recp, &addr, nullptr), QK_STATUS_NO_LENGTH},
      {"sockname/rec", qkNetGetSockName(nullptr, &addr, &len), QK_STATUS_NO_SOCKET},
      {"sockname/addr", qkNetGetSockName(&rec, nullptr, &len), QK_STATUS_NO_ADDRESS},
      {"sockname/len", qkNetGetSockName(&rec, &addr, nullptr), QK_STATUS_NO_LENGTH},
      {"peername/rec", qkNetGetPeerName(nullptr, &addr, &len), QK_STATUS_NO_SOCKET},
      {"peername/addr", qkNetGetPeerName(&rec, nullptr, &len), QK_STATUS_NO_ADDRESS},
      {"peername/len", qkNetGetPeerName(&rec, &addr, nullptr), QK_STATUS_NO_LENGTH},
      {"recv/rec", static_cast<std::uint32_t>(qkNetRecv(nullptr, buffer, 4, 0)),
       QK_STATUS_NO_SOCKET},
      {"recv/buf", static_cast<std::uint32_t>(qkNetRecv(&rec, nullptr, 4, 0)), QK_STATUS_NO_BUFFER},
      {"send/rec", static_cast<std::uint32_t>(qkNetSend(nullptr, buffer, 4, 0)),
       QK_STATUS_NO_SOCKET},
      {"send/buf", static_cast<std::uint32_t>(qkNetSend(&rec, nullptr, 4, 0)), QK_STATUS_NO_BUFFER},
      {"close/rec", qkNetClose(nullptr), QK_STATUS_NO_SOCKET},
      {"close/*rec", qkNetClose(&null_rec), QK_STATUS_NO_SOCKET},
      {"block/handle", qkBlock(nullptr, &timeout), QK_STATUS_NO_WAIT_HANDLE},
      {"create/handle", qkHandleCreate(nullptr), QK_STATUS_NO_WAIT_HANDLE},
      {"add/handle", qkHandleAddResourceMode(nullptr, &rec, 1), QK_STATUS_NO_WAIT_HANDLE},
      {"clear/handle", qkHandleClearResourceMode(nullptr, &rec, 1), QK_STATUS_NO_WAIT_HANDLE},
      {"clearall/handle", qkHandleClearAllResources(nullptr), QK_STATUS_NO_WAIT_HANDLE},
      {"destroy/handle", qkHandleDestroy(nullptr), QK_STATUS_NO_WAIT_HANDLE},
      {"destroy/*handle", qkHandleDestroy(&null_handle), QK_STATUS_NO_WAIT_HANDLE},
      {"query/handle", qkHandleQueryResource(nullptr, &rec, 1), 0u},
      {"sem create", qkOSSemCreate(nullptr, O_CREAT, 1), QK_STATUS_NO_SEMAPHORE},
      {"sem post", qkOSSemPost(nullptr), QK_STATUS_NO_SEMAPHORE},
      {"sem wait", qkOSSemWait(nullptr), QK_STATUS_NO_SEMAPHORE},
      {"sem destroy", qkOSSemDestroy(nullptr), QK_STATUS_NO_SEMAPHORE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status, c.expected) << c.call;
  }
  EXPECT_EQ(recp, &rec); // no check wrote through the record pointer
}

} // namespace
