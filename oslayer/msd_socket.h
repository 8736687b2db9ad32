#pragma once

#include <cstdint>
#include <sys/select.h>
#include <sys/time.h>

// One name for each BSD socket call; each returns what the platform call returns (-1 and
// errno where the call does so).

// select on a copy of `timeout`, so that the caller's time-out is the same for every call.
// The fd_set form refuses (EINVAL) an nfds beyond FD_SETSIZE, which would run past the sets.
int MSD_select(std::uint32_t nfds, fd_set* read, fd_set* write, fd_set* except,
               timeval const* timeout);
// The same over descriptor bit arrays that the caller sizes for nfds descriptors.
int MSD_select(std::uint32_t nfds, int* read, int* write, int* except, timeval const* timeout);

// Never raises SIGPIPE: a peer that has gone away gives -1 with EPIPE.
int MSD_send(int socket, char const* data, int length, int flags);
int MSD_recv(int socket, char* buffer, int length, int flags);
int MSD_closesocket(int socket);
// For the socket requests that take or give an int-sized value (FIONBIO, FIONREAD).
int MSD_ioctlsocket(int socket, long request, std::uint32_t* argument);

std::uint32_t MSD_GetHostID();
// The dotted text of an IPv4 address given in network byte order. The text lives in the
// platform's static buffer, which the next call overwrites.
char* MSD_inet_ntoa(std::uint32_t address);
// The IPv4 address, in host byte order, of a dotted text or of a host name; 0 for the empty
// text and for a name that does not resolve.
std::uint32_t MSD_GetAddr(char const* host);
