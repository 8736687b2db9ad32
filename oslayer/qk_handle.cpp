#include "oslayer/qk_handle.h"

#include "oslayer/msd_alloc.h"
#include "oslayer/qk_status.h"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

bool fits_in_set(const win32_resource_t* rec) {
  return rec->socket >= 0 && rec->socket < FD_SETSIZE;
}

fd_set* set_of(qk_wait_handle_t* h, std::uint32_t mode) {
  switch (mode) {
  case QK_HANDLE_READ:
    return &h->read_set;
  case QK_HANDLE_WRITE:
    return &h->write_set;
  default:
    return nullptr;
  }
}

// poll time-out in milliseconds, rounded up so that a short wait does not become a poll that
// returns at once; -1 for no limit, -2 for a time-out that select would refuse.
int poll_timeout(const timeval* timeout) {
  if (timeout == nullptr) {
    return -1;
  }
  if (timeout->tv_sec < 0 || timeout->tv_usec < 0) {
    return -2;
  }
  long long milliseconds =
      static_cast<long long>(timeout->tv_usec) / 1000 + (timeout->tv_usec % 1000 != 0 ? 1 : 0);
  if (timeout->tv_sec > static_cast<long long>(INT_MAX) / 1000) {
    return INT_MAX;
  }
  milliseconds += static_cast<long long>(timeout->tv_sec) * 1000;
  return milliseconds < INT_MAX ? static_cast<int>(milliseconds) : INT_MAX;
}

// A readable socket is reported in the read set as select reports it: data, end of stream, a
// hang-up or an error. The exception condition (urgent data) is watched too but not reported.
constexpr short kReadReady = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
constexpr short kWriteReady = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;

} // namespace

std::uint32_t qkHandleCreate(qk_wait_handle_t** h) {
  if (h == nullptr) {
    return QK_STATUS_NO_WAIT_HANDLE;
  }
  auto* handle = static_cast<qk_wait_handle_t*>(MSD_new(sizeof(qk_wait_handle_t)));
  *h = handle;
  if (handle == nullptr) {
    std::printf("*** ERROR: qkHandleCreate - can't alloc handle\n");
    return QK_STATUS_RESOURCE_FAILURE;
  }
  std::memset(handle, 0, sizeof *handle);
  FD_ZERO(&handle->read_set);
  FD_ZERO(&handle->write_set);
  handle->tag = QK_HANDLE_TAG;
  return QK_STATUS_SUCCESS;
}

std::uint32_t qkHandleAddResourceMode(qk_wait_handle_t* h, win32_resource_t* rec,
                                      std::uint32_t mode) {
  if (h == nullptr) {
    return QK_STATUS_NO_WAIT_HANDLE;
  }
  if (rec == nullptr) {
    return QK_STATUS_NO_SOCKET;
  }
  fd_set* set = set_of(h, mode);
  if (set == nullptr) {
    std::printf("*** qkHandleAddResourceMode - unknown mode = 0x%0x\n", mode);
    return QK_STATUS_SUCCESS;
  }
  if (!fits_in_set(rec)) {
    return QK_STATUS_WAIT_REFUSED;
  }
  FD_SET(rec->socket, set);
  return QK_STATUS_SUCCESS;
}

std::uint32_t qkHandleClearResourceMode(qk_wait_handle_t* h, win32_resource_t* rec,
                                        std::uint32_t mode) {
  if (h == nullptr) {
    return QK_STATUS_NO_WAIT_HANDLE;
  }
  if (rec == nullptr) {
    return QK_STATUS_NO_SOCKET;
  }
  fd_set* set = set_of(h, mode);
  if (set != nullptr && fits_in_set(rec)) {
    FD_CLR(rec->socket, set);
  }
  return QK_STATUS_SUCCESS;
}

std::uint32_t qkHandleClearAllResources(qk_wait_handle_t* h) {
  if (h == nullptr) {
    return QK_STATUS_NO_WAIT_HANDLE;
  }
  FD_ZERO(&h->read_set);
  FD_ZERO(&h->write_set);
  return QK_STATUS_SUCCESS;
}

std::uint32_t qkHandleQueryResource(qk_wait_handle_t* h, win32_resource_t* rec,
                                    std::uint32_t mode) {
  // The result is the bit itself, so a missing argument can only read as "not set".
  if (h == nullptr || rec == nullptr) {
    return 0;
  }
  fd_set* set = set_of(h, mode);
  if (set == nullptr) {
    std::printf("*** qkHandleQueryResource - unknown mode = 0x%0x\n", mode);
    return 0;
  }
  if (!fits_in_set(rec)) {
    return 0;
  }
  return FD_ISSET(rec->socket, set) ? 1u : 0u;
}

std::uint32_t qkHandleDestroy(qk_wait_handle_t** h) {
  if (h == nullptr || *h == nullptr) {
    return QK_STATUS_NO_WAIT_HANDLE;
  }
  FD_ZERO(&(*h)->read_set);
  FD_ZERO(&(*h)->write_set);
  MSD_delete(*h);
  return QK_STATUS_SUCCESS;
}

std::uint32_t qkBlock(qk_wait_handle_t* h, const timeval* timeout) {
  if (h == nullptr) {
    return QK_STATUS_NO_WAIT_HANDLE;
  }
  int milliseconds = poll_timeout(timeout);
  if (milliseconds == -2) {
    return QK_STATUS_WAIT_REFUSED;
  }

  pollfd watched[FD_SETSIZE];
  nfds_t count = 0;
  for (int fd = 0; fd < FD_SETSIZE; ++fd) {
    short events = 0;
    if (FD_ISSET(fd, &h->read_set)) {
      events |= POLLIN | POLLPRI;
    }
    if (FD_ISSET(fd, &h->write_set)) {
      events |= POLLOUT;
    }
    if (events != 0) {
      watched[count++] = pollfd{fd, events, 0};
    }
  }

  int ready = poll(watched, count, milliseconds);
  if (ready < 0) {
    // As with select, a failed wait leaves the sets as they were.
    return errno == EINVAL ? QK_STATUS_WAIT_REFUSED : QK_STATUS_SUCCESS;
  }
  for (nfds_t i = 0; i < count; ++i) {
    if ((watched[i].revents & POLLNVAL) != 0) {
      return QK_STATUS_WAIT_REFUSED; // select refuses a closed descriptor outright
    }
  }

  FD_ZERO(&h->read_set);
  FD_ZERO(&h->write_set);
  for (nfds_t i = 0; i < count; ++i) {
    const pollfd& p = watched[i];
    if ((p.events & POLLIN) != 0 && (p.revents & kReadReady) != 0) {
      FD_SET(p.fd, &h->read_set);
    }
    if ((p.events & POLLOUT) != 0 && (p.revents & kWriteReady) != 0) {
      FD_SET(p.fd, &h->write_set);
    }
  }
  return ready == 0 ? QK_STATUS_TIMED_OUT : QK_STATUS_SUCCESS;
}

std::uint32_t qkUnblock(void) {
  std::fprintf(stderr, "qkUnblock not supported yet!\n");
  return QK_STATUS_SUCCESS;
}
