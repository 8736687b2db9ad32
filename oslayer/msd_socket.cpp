/*
 * Forwards to the platform's socket calls, with range checks ahead of select, send and recv that
 * refuse a bad count or length with -1 and EINVAL. Byte order differs between the address helpers:
 * MSD_GetAddr returns host order and MSD_inet_ntoa takes network order, so passing one's result to
 * the other needs htonl.
 */
#include "oslayer/msd_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

int MSD_select(std::uint32_t nfds, fd_set* read, fd_set* write, fd_set* except,
               timeval const* timeout) {
  if (nfds > FD_SETSIZE) {
    errno = EINVAL;
    return -1;
  }
  // select rewrites its time-out on Linux; a copy keeps the caller's intact.
  timeval copy;
  timeval* pass = nullptr;
  if (timeout != nullptr) {
    copy = *timeout;
    pass = &copy;
  }
  return select(static_cast<int>(nfds), read, write, except, pass);
}

int MSD_select(std::uint32_t nfds, int* read, int* write, int* except, timeval const* timeout) {
  // Only the range of int is checked here, since FD_SETSIZE does not bound arrays that the caller
  // sized itself.
  if (nfds > static_cast<std::uint32_t>(INT_MAX)) {
    errno = EINVAL;
    return -1;
  }
  timeval copy;
  timeval* pass = nullptr;
  if (timeout != nullptr) {
    copy = *timeout;
    pass = &copy;
  }
  return select(static_cast<int>(nfds), reinterpret_cast<fd_set*>(read),
                reinterpret_cast<fd_set*>(write), reinterpret_cast<fd_set*>(except), pass);
}

int MSD_send(int socket, char const* data, int length, int flags) {
  // Converted to size_t, a negative length would become a huge one and let the call run far past
  // the data.
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(send(socket, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL));
}

int MSD_recv(int socket, char* buffer, int length, int flags) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(recv(socket, buffer, static_cast<size_t>(length), flags));
}

int MSD_closesocket(int socket) {
  return close(socket);
}

int MSD_ioctlsocket(int socket, long request, std::uint32_t* argument) {
  return ioctl(socket, static_cast<unsigned long>(request), argument);
}

std::uint32_t MSD_GetHostID() {
  return static_cast<std::uint32_t>(gethostid());
}

char* MSD_inet_ntoa(std::uint32_t address) {
  in_addr in;
  in.s_addr = address;
  return inet_ntoa(in);
}

std::uint32_t MSD_GetAddr(char const* host) {
  if (host == nullptr || host[0] == '\0') {
    return 0;
  }
  in_addr_t const dotted = inet_addr(host);
  if (dotted != INADDR_NONE) {
    return ntohl(dotted);
  }
  // inet_addr gives INADDR_NONE both for text it cannot parse and for this valid address, so only
  // the text tells them apart.
  if (std::strcmp(host, "255.255.255.255") == 0) {
    return 0xFFFFFFFFu;
  }
  // getaddrinfo rather than gethostbyname: lookups may run on several threads at once.
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  // Asking for IPv4 only is what allows the answer to be read as a sockaddr_in below.
  hints.ai_family = AF_INET;
  addrinfo* answer = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &answer) != 0 || answer == nullptr) {
    return 0;
  }
  // The first answer is taken, and copied out before freeaddrinfo releases the list that holds it.
  std::uint32_t const address =
      ntohl(reinterpret_cast<sockaddr_in const*>(answer->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(answer);
  return address;
}
