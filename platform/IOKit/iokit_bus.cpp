/*
 * Plays a USB bus out of a folder of text descriptors and local stream sockets, behind IOKit-style
 * calls. Matching scans the folder and hands out handles from a locked registry; a handle leads to
 * a plug-in object, whose query creates a device user or an interface user. An interface must be
 * opened before its pipes work: opening gives it a Connection, over which pipe and control calls
 * travel as frames. Incoming frames are sorted into queues by whichever caller is reading at the
 * time. Waits follow a shared time-out and a per-thread deadline, and test hooks can inject
 * failures and record calls.
 */
#include "platform/IOKit/IOKit.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Goes into octet 0 of a frame header. On the way in read_socket tests for op_control alone; a
// frame with another value is routed by its pipe octet.
enum Op : UInt8 {
  op_open = 1,
  op_close = 2,
  op_write = 3,
  op_data = 3,
  op_clear_stall = 4,
  op_reset_pipe = 5,
  op_reset_device = 6,
  op_control = 7,
};
// Octet 0 is the op, octet 1 the pipe, octets 4 to 7 the status and 8 to 11 the body length, both
// little-endian. Octets 2 and 3 are sent as zero.
constexpr UInt32 frame_header = 12;
// A device transfer larger than this is a broken device, not a transfer.
constexpr UInt32 max_transfer = 64u * 1024u * 1024u;
// How far a receive's time-out may fall short of the time left before it is set anew.
constexpr std::uint64_t wait_slack_ms = 20;

std::mutex settings_mutex;
std::string bus_setting;
// Read once at the start of a wait by wait_deadline, so a change does not affect waits already in
// progress.
std::atomic<UInt32> read_timeout_ms{120000};
// An absolute time on the clock of now_ms, not a duration; 0 means that the thread has no
// deadline.
thread_local UInt64 thread_deadline_ms = 0;

// A path set by QKIOKitSetBusPath wins over the environment. Setting null or an empty path
// therefore returns to the environment variable, and an empty result makes scan_bus find no
// devices.
std::string bus_path() {
  std::lock_guard<std::mutex> lock(settings_mutex);
  if (!bus_setting.empty()) {
    return bus_setting;
  }
  char const* env = std::getenv("VANTREL_USB_BUS");
  return env != nullptr ? std::string(env) : std::string();
}

// Monotonic, so a change of the wall clock neither shortens nor stretches a wait. Whoever sets a
// thread deadline must count on this same clock.
std::uint64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000u +
         static_cast<std::uint64_t>(t.tv_nsec) / 1000000u;
}

// ---- test hooks ----

std::mutex test_mutex;
bool fail_step[QKIOKitTest::kStepCount] = {};
int fail_reads = 0;
IOReturn fail_read_status = 0;
int fail_writes = 0;
IOReturn fail_write_status = 0;
bool recording = false;
// Whether any injection or record is set: the pipe calls take the test mutex only then.
std::atomic<bool> hooks_armed{false};
std::vector<QKIOKitTest::Call> calls;
std::vector<QKIOKitTest::Call> calls_out;

// An armed failure fires once: asking clears it. Callers that test it after another condition in
// the same expression leave it armed when that condition already decided.
bool step_fails(QKIOKitTest::Step step) {
  std::lock_guard<std::mutex> lock(test_mutex);
  bool const fails = fail_step[step];
  fail_step[step] = false;
  return fails;
}

// Uses up one injected failure, if there is one left, and puts its status in *out. When the result
// is false *out is untouched, which lets callers pass the status they are building.
bool injected(int& count, IOReturn status, IOReturn* out) {
  if (!hooks_armed.load(std::memory_order_acquire)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(test_mutex);
  if (count <= 0) {
    return false;
  }
  --count;
  *out = status;
  return true;
}

void record(char const* name, UInt8 pipe, UInt32 asked, UInt32 got, IOReturn status) {
  if (!hooks_armed.load(std::memory_order_acquire)) {
    return;
  }
  std::lock_guard<std::mutex> lock(test_mutex);
  // Checked again under the mutex, because hooks_armed is also set by the failure injections, when
  // no recording may be wanted.
  if (!recording) {
    return;
  }
  QKIOKitTest::Call call{};
  // snprintf cuts a name that is too long and still ends it with a zero.
  std::snprintf(call.name, sizeof call.name, "%s", name);
  call.pipe = pipe;
  call.asked = asked;
  call.got = got;
  call.status = status;
  calls.push_back(call);
}

// ---- descriptors ----

struct Endpoint {
  UInt8 direction;
  UInt8 type;
  UInt16 max_packet;
  UInt8 interval;
};

// The order of the endpoints has a meaning: endpoint_of takes pipe 1 from position 0, pipe 2 from
// position 1, and so on.
struct Interface {
  UInt8 usb_class;
  UInt8 subclass;
  UInt8 protocol;
  std::vector<Endpoint> endpoints;
};

struct DeviceInfo {
  unsigned vendor = 0;
  unsigned product = 0;
  std::string serial;
  std::string socket_path;
  std::vector<Interface> interfaces;
};

// Reads one descriptor line by line. For example "device 1000 2000 AB12", "socket a.sock",
// "interface 255 1 2", "endpoint 1 2 512 0" describes a device with one interface and one pipe.
// Blank lines and unknown words are skipped; a malformed known line ends the loop and rejects the
// whole device, so info may be half filled when the result is false.
bool parse_descriptor(std::string const& folder, std::string const& file, DeviceInfo& info) {
  FILE* in = std::fopen((folder + "/" + file).c_str(), "r");
  if (in == nullptr) {
    return false;
  }
  char line[512];
  bool have_device = false;
  bool ok = true;
  while (ok && std::fgets(line, sizeof line, in) != nullptr) {
    char word[32] = {};
    char text[256] = {};
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(line, "%31s", word) != 1) {
      continue;
    }
    if (std::strcmp(word, "device") == 0) {
      // Two conversions are enough, because the serial is optional; text was zeroed, so a missing
      // serial becomes an empty string.
      ok = std::sscanf(line, "device %u %u %255s", &a, &b, text) >= 2;
      info.vendor = a;
      info.product = b;
      info.serial = text;
      have_device = ok;
    } else if (std::strcmp(word, "socket") == 0) {
      ok = std::sscanf(line, "socket %255s", text) == 1;
      info.socket_path = folder + "/" + text;
    } else if (std::strcmp(word, "interface") == 0) {
      ok = std::sscanf(line, "interface %u %u %u", &a, &b, &c) == 3;
      info.interfaces.push_back(
          Interface{static_cast<UInt8>(a), static_cast<UInt8>(b), static_cast<UInt8>(c), {}});
    } else if (std::strcmp(word, "endpoint") == 0) {
      // An endpoint belongs to the interface line last read, so one that comes before the first
      // interface is an error. So is the 31st endpoint of an interface; the limit also keeps the
      // count within the UInt8 that GetNumEndpoints returns.
      ok = !info.interfaces.empty() &&
           std::sscanf(line, "endpoint %u %u %u %u", &a, &b, &c, &d) == 4 &&
           info.interfaces.back().endpoints.size() < 30;
      if (ok) {
        info.interfaces.back().endpoints.push_back(
            Endpoint{static_cast<UInt8>(a), static_cast<UInt8>(b), static_cast<UInt16>(c),
                     static_cast<UInt8>(d)});
      }
    }
  }
  std::fclose(in);
  return ok && have_device && !info.socket_path.empty();
}

std::vector<DeviceInfo> scan_bus() {
  std::vector<DeviceInfo> devices;
  std::string const folder = bus_path();
  if (folder.empty()) {
    return devices;
  }
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    return devices;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string const name = entry->d_name;
    // The length test keeps the comparison inside the string and leaves out a file named just
    // ".dev".
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dev") == 0) {
      names.push_back(name);
    }
  }
  closedir(dir);
  // readdir gives no particular order; sorting makes the devices come out in the same order on
  // each scan of the same folder.
  std::sort(names.begin(), names.end());
  for (std::string const& name : names) {
    DeviceInfo info;
    if (parse_descriptor(folder, name, info)) {
      devices.push_back(info);
    }
  }
  return devices;
}

// ---- registry of io objects ----

struct Object {
  enum Kind { service_device, service_interface, iterator } kind;
  explicit Object(Kind k) : kind(k) {}
  int refs = 1;
  DeviceInfo device;
  int interface_index = -1;
  std::vector<io_object_t> items;
  std::size_t next = 0;
};

std::mutex objects_mutex;
std::map<io_object_t, Object*> objects;
io_object_t next_handle = 1;

io_object_t add_object(Object* object) {
  std::lock_guard<std::mutex> lock(objects_mutex);
  // Zero is skipped when the counter wraps, because IOIteratorNext returns 0 for the end and a
  // plug-in request treats 0 as no service.
  io_object_t const handle = next_handle++;
  if (next_handle == 0) {
    next_handle = 1;
  }
  objects[handle] = object;
  return handle;
}

// A copy of the object's contents, or false when there is none.
bool find_object(io_object_t handle, Object& copy) {
  std::lock_guard<std::mutex> lock(objects_mutex);
  auto it = objects.find(handle);
  if (it == objects.end()) {
    return false;
  }
  // Copied under the mutex, so the caller can go on using the contents after another thread has
  // released the handle.
  copy = *it->second;
  return true;
}

// ---- the connection of an open interface ----

// The wait of the calling thread: the pipe time-out, cut short by the thread's deadline.
std::uint64_t wait_deadline() {
  std::uint64_t const now = now_ms();
  std::uint64_t deadline = now + read_timeout_ms.load();
  // With now at 5000 and a time-out of 120000 the deadline is 125000. A thread deadline of 9000
  // cuts it to 9000, and one of 3000, already past, gives 5000: the call then does not wait,
  // though take can still hand over what is already queued.
  if (thread_deadline_ms != 0 && thread_deadline_ms < deadline) {
    deadline = thread_deadline_ms > now ? thread_deadline_ms : now;
  }
  return deadline;
}

// Ready for `events`, or hung up or failed (the next call tells which); false at the deadline.
bool wait_ready(int fd, short events, std::uint64_t deadline) {
  for (;;) {
    std::uint64_t const now = now_ms();
    pollfd p{fd, events, 0};
    // Waits in slices of at most a second, which also keeps the value within an int. Once the
    // deadline has passed the slice is 0, so the descriptor is still looked at once before the
    // answer is false.
    int const left =
        now >= deadline ? 0 : static_cast<int>(std::min<std::uint64_t>(deadline - now, 1000));
    int const n = poll(&p, 1, left);
    if (n > 0) {
      return true;
    }
    // A failing poll counts as ready: the socket call that follows reports the error, so this
    // function needs no third result.
    if (n < 0 && errno != EINTR) {
      return true;
    }
    if (n == 0 && now_ms() >= deadline) {
      return false;
    }
  }
}

void put32(UInt8* at, UInt32 value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<UInt8>(value >> (8 * i));
  }
}

UInt32 get32(UInt8 const* at) {
  return static_cast<UInt32>(at[0]) | static_cast<UInt32>(at[1]) << 8 |
         static_cast<UInt32>(at[2]) << 16 | static_cast<UInt32>(at[3]) << 24;
}

// A transfer taken off the socket for a reader of another endpoint, kept until that reader
// comes. The octets are never zero-filled: they are all written before they are read.
struct Transfer {
  IOReturn status = 0;
  UInt8* octets = nullptr;
  UInt32 size = 0;
  UInt32 filled = 0;
  UInt32 taken = 0;
};

void free_transfer(Transfer& transfer) {
  std::free(transfer.octets);
  transfer.octets = nullptr;
}

// One connection to the device. No thread reads it in the background: the thread that waits
// for a transfer reads the socket itself, one at a time, and receives a transfer of its own
// endpoint straight into its caller's buffer. What it meets for other endpoints (and control
// answers) it keeps in their queues. Counted through shared_ptr: a reader keeps the connection
// alive while an interface close shuts it down under it.
class Connection {
public:
  // The receives wait in the call, bounded by the socket's time-out; the sends never wait.
  explicit Connection(int fd) : pd_fd(fd) {
    // Takes over the descriptor, which connect_device opened non-blocking. If the flag cannot be
    // cleared pd_blocking stays false, and receives fall back to MSG_DONTWAIT with poll.
    int const flags = fcntl(fd, F_GETFL);
    pd_blocking = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
  }
  ~Connection() {
    // Closing with octets unread would reset the device's end of the connection instead of
    // ending it; after the shutdown nothing more arrives.
    shutdown(pd_fd, SHUT_RDWR);
    UInt8 scratch[4096];
    // Reads until the socket is empty or ended; MSG_DONTWAIT keeps the destructor from waiting.
    while (recv(pd_fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
    close(pd_fd);
    for (std::deque<Transfer>& queue : pd_in) {
      for (Transfer& t : queue) {
        free_transfer(t);
      }
    }
    for (Transfer& t : pd_control) {
      free_transfer(t);
    }
    free_transfer(pd_fill);
  }
  Connection(Connection const&) = delete;
  Connection& operator=(Connection const&) = delete;

  // Ends every wait on the connection, now and later, with kIOReturnAborted.
  void close_down() {
    {
      // The flag has to be set before the shutdown. The shutdown wakes the thread inside recvmsg,
      // which then ends in lost(), and that answers kIOReturnAborted rather than kIOReturnNoDevice
      // because it finds pd_closed set.
      std::lock_guard<std::mutex> lock(pd_mutex);
      pd_closed = true;
      pd_cond.notify_all();
    }
    shutdown(pd_fd, SHUT_RDWR);
  }

  // Sends header and body as one frame, waiting for room in the socket until the deadline. Success
  // means that the kernel took the octets, not that the device has acted on them. data may be null
  // when length is 0.
  IOReturn send_frame(UInt8 op, UInt8 pipe, UInt32 status, UInt8 const* data, UInt32 length) {
    UInt8 header[frame_header] = {};
    header[0] = op;
    header[1] = pipe;
    put32(&header[4], status);
    put32(&header[8], length);
    std::uint64_t const deadline = wait_deadline();
    // Held for the whole frame, since the parts of two frames mixed in the stream could not be
    // told apart. It is separate from pd_mutex, so a writer waiting for room does not hold up
    // readers.
    std::lock_guard<std::mutex> lock(pd_write_mutex);
    IOReturn const ended = ended_status();
    if (ended != kIOReturnSuccess) {
      return ended;
    }
    std::size_t const total = frame_header + static_cast<std::size_t>(length);
    std::size_t sent = 0;
    while (sent < total) {
      iovec parts[2];
      int count = 0;
      // Rebuilds the list from what has gone out so far. With a body of 100 and 40 octets sent,
      // the header is done, body_sent is 28 and one part of 72 octets is left.
      if (sent < frame_header) {
        parts[count++] = iovec{header + sent, frame_header - sent};
      }
      std::size_t const body_sent = sent > frame_header ? sent - frame_header : 0;
      if (length > body_sent) {
        parts[count++] = iovec{const_cast<UInt8*>(data) + body_sent, length - body_sent};
      }
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = static_cast<std::size_t>(count);
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE, which
      // would end the process by default.
      ssize_t const n = sendmsg(pd_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        return ended_status() != kIOReturnSuccess ? ended_status() : kIOReturnNoDevice;
      }
      // When the time runs out before the first octet the stream is still whole, so the connection
      // stays usable and just this call fails.
      if (!wait_ready(pd_fd, POLLOUT, deadline)) {
        if (sent > 0) {
          // Half a frame went out: the device can no longer tell where the next one starts.
          lost();
          shutdown(pd_fd, SHUT_RDWR);
        }
        return kIOReturnNotResponding;
      }
    }
    return kIOReturnSuccess;
  }

  // Up to *size octets of the next transfer of the endpoint (or of control answers when
  // control), waiting no later than the deadline.
  IOReturn take(UInt8 endpoint, bool control, void* buffer, UInt32* size, std::uint64_t deadline) {
    // Index 16 stands for control answers and lies outside the pipe queues, which run from 0 to
    // 15.
    int const queue_index = control ? control_queue : (endpoint & 0x0F);
    std::unique_lock<std::mutex> lock(pd_mutex);
    for (;;) {
      std::deque<Transfer>& queue = queue_of(queue_index);
      // The queue is looked at before the end of the connection, so a transfer that has already
      // arrived is still delivered after the device went away or the interface was closed.
      if (!queue.empty()) {
        return deliver(queue, buffer, size);
      }
      IOReturn const ended = ended_locked();
      if (ended != kIOReturnSuccess) {
        *size = 0;
        return ended;
      }
      // One caller at a time becomes the reader of the socket; the others sleep here. A sleeper
      // wakes when a transfer is queued, when the connection ends or when the reader leaves, then
      // goes round again to see which it was.
      if (!pd_reading) {
        break;
      }
      ++pd_waiters;
      std::cv_status const woke = pd_cond.wait_until(lock, time_point(deadline));
      --pd_waiters;
      // A time-out counts only once now_ms agrees, because the wait runs on another clock;
      // otherwise the loop looks at the queue again and sleeps for the rest.
      if (woke == std::cv_status::timeout && now_ms() >= deadline) {
        *size = 0;
        return kIOUSBTransactionTimeout;
      }
    }
    pd_reading = true;
    // The mutex is dropped for the blocking read, so that others can collect queued transfers and
    // close_down can get in. pd_reading, set before that, keeps the staging area and the header
    // state with this thread.
    lock.unlock();
    IOReturn const status = read_socket(queue_index, static_cast<UInt8*>(buffer), size, deadline);
    lock.lock();
    pd_reading = false;
    // Without this wake-up the sleepers would have nobody reading for them until their own
    // deadlines; one of them now takes over the socket.
    if (pd_waiters > 0) {
      pd_cond.notify_all();
    }
    return status;
  }

private:
  static constexpr int control_queue = 16;
  // What read_socket says when the reader's own queue got something meanwhile.
  static constexpr IOReturn queued = 1;

  // Carries the time left over to the clock of the condition variable instead of assuming that
  // both clocks start at the same point.
  static std::chrono::steady_clock::time_point time_point(std::uint64_t deadline) {
    std::uint64_t const now = now_ms();
    std::uint64_t const left = deadline > now ? deadline - now : 0;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(left);
  }

  std::deque<Transfer>& queue_of(int index) {
    return index == control_queue ? pd_control : pd_in[index];
  }

  IOReturn ended_locked() const {
    // Closing wins over a lost device, because the shutdown done by close_down makes the reader
    // report the device as gone as well.
    if (pd_closed) {
      return kIOReturnAborted;
    }
    return pd_gone ? kIOReturnNoDevice : kIOReturnSuccess;
  }

  IOReturn ended_status() {
    std::lock_guard<std::mutex> lock(pd_mutex);
    return ended_locked();
  }

  // The front of a queue; the caller holds pd_mutex.
  static IOReturn deliver(std::deque<Transfer>& queue, void* buffer, UInt32* size) {
    Transfer& front = queue.front();
    // A failed transfer hands over its status once and is dropped together with its octets; the
    // next call sees what stands behind it.
    if (front.status != 0) {
      IOReturn const status = front.status;
      free_transfer(front);
      queue.pop_front();
      *size = 0;
      return status;
    }
    // A transfer larger than the buffer is given out in pieces: 512 octets read with a size of 200
    // come as 200, 200 and 112, and the block is freed after the last. An empty transfer gives 0
    // octets with success and leaves the queue at once.
    UInt32 const left = front.size - front.taken;
    UInt32 const n = std::min(left, *size);
    if (n > 0) {
      std::memcpy(buffer, front.octets + front.taken, n);
    }
    front.taken += n;
    if (front.taken == front.size) {
      free_transfer(front);
      queue.pop_front();
    }
    *size = n;
    return kIOReturnSuccess;
  }

  // Some octets into `into`, waiting no later than the deadline: the count, 0 at the deadline,
  // -1 when the connection ended. Octets kept in the staging area come first; a receive puts
  // what follows `count` into the staging area in the same call, so that the next header and a
  // short transfer behind it cost no call of their own.
  ssize_t receive_some(UInt8* into, std::size_t count, std::uint64_t deadline) {
    if (pd_staged_begin < pd_staged_end) {
      // May return fewer octets than asked, even when more are waiting in the socket; the callers
      // loop until they have enough.
      std::size_t const n = std::min<std::size_t>(count, pd_staged_end - pd_staged_begin);
      std::memcpy(into, pd_staged + pd_staged_begin, n);
      pd_staged_begin += static_cast<UInt32>(n);
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      std::uint64_t const now = now_ms();
      if (now >= deadline) {
        return 0;
      }
      bound_receive(deadline - now);
      // The kernel fills `into` first and the staging area after it. Asking for a 12-octet header
      // when a frame with a 500-octet body has arrived gives 512: 12 are returned and 500 stay
      // staged. The staging area is empty at this point, so nothing in it is overwritten.
      iovec parts[2] = {{into, count}, {pd_staged, sizeof pd_staged}};
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = 2;
      ssize_t const n = recvmsg(pd_fd, &message, pd_wait_ms != 0 ? 0 : MSG_DONTWAIT);
      if (n > 0) {
        std::size_t const got = static_cast<std::size_t>(n);
        pd_staged_begin = 0;
        pd_staged_end = got > count ? static_cast<UInt32>(got - count) : 0;
        return static_cast<ssize_t>(std::min(got, count));
      }
      // Zero is the orderly end of the stream. Errors other than an interrupt or an expired wait
      // are treated the same way.
      if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        return -1;
      }
      // A socket that took no time-out is waited for with poll.
      if (errno != EINTR && pd_wait_ms == 0 && !wait_ready(pd_fd, POLLIN, deadline)) {
        return 0;
      }
    }
  }

  // Bounds the wait of a receive by the socket's receive time-out, set only when the time left
  // differs from it by more than a little; the receive never waits past the deadline.
  void bound_receive(std::uint64_t left_ms) {
    if (!pd_blocking) {
      return;
    }
    // Saves a system call on most short reads. With 119990 set, 120000 left is within 20 and keeps
    // it; the receive may then come back 10 ms early, and receive_some loops with a shorter value.
    // With 119980 left the old value would overrun the deadline, so it is set anew.
    if (pd_wait_ms != 0 && pd_wait_ms <= left_ms && left_ms <= pd_wait_ms + wait_slack_ms) {
      return;
    }
    // left_ms is at least 1 here, since receive_some returns first once the deadline is reached.
    // That matters: a zero SO_RCVTIMEO means no limit at all.
    std::uint64_t const ms = std::min<std::uint64_t>(left_ms, 0x7FFFFFFFu);
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(ms / 1000u);
    timeout.tv_usec = static_cast<suseconds_t>((ms % 1000u) * 1000u);
    pd_wait_ms = setsockopt(pd_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0 ? ms : 0;
  }

  // The socket is the reader's alone (pd_reading). Reads frames until one of the reader's
  // queue comes: straight into the buffer when it is a transfer of its own, into its queue
  // otherwise. Frames met for other queues are queued for their readers.
  IOReturn read_socket(int own, UInt8* buffer, UInt32* size, std::uint64_t deadline) {
    for (;;) {
      if (!pd_current) {
        // pd_header_got outlives the call. If the deadline comes after 5 of the 12 octets, the
        // next reader, perhaps for another pipe, goes on at octet 5 and the stream stays in step.
        while (pd_header_got < frame_header) {
          ssize_t const n =
              receive_some(pd_header + pd_header_got, frame_header - pd_header_got, deadline);
          if (n < 0) {
            return lost();
          }
          if (n == 0) {
            *size = 0;
            return kIOUSBTransactionTimeout;
          }
          pd_header_got += static_cast<UInt32>(n);
        }
        pd_header_got = 0;
        UInt32 const length = get32(pd_header + 8);
        // Tested before keep_current allocates by this number. The body of such a frame is not
        // skipped, so the connection cannot go on.
        if (length > max_transfer) {
          return lost();
        }
        pd_current = true;
        pd_current_queue = pd_header[0] == op_control ? control_queue : (pd_header[1] & 0x0F);
        pd_current_status = static_cast<IOReturn>(get32(pd_header + 4));
        pd_current_left = length;
      }
      // A block in pd_fill means that an earlier reader started to collect this transfer and timed
      // out. The rest must follow it into the same block, so the direct path is closed until the
      // transfer is complete and queued.
      if (pd_current_queue == own && pd_current_status == 0 && pd_fill.octets == nullptr) {
        // The reader's own transfer: straight into its buffer.
        UInt32 const wanted = std::min(pd_current_left, *size);
        UInt32 got = 0;
        while (got < wanted) {
          ssize_t const n = receive_some(buffer + got, wanted - got, deadline);
          if (n < 0) {
            return lost();
          }
          if (n == 0) {
            // Octets that arrived before the deadline are returned as a success with a smaller
            // count; a time-out is reported just when none came.
            break;
          }
          got += static_cast<UInt32>(n);
        }
        if (got == 0 && wanted > 0) {
          *size = 0;
          return kIOUSBTransactionTimeout;
        }
        // What did not fit the buffer stays as the current transfer. With 512 octets and a size of
        // 200, 312 remain: the next read of this pipe continues there, while a reader of another
        // pipe first moves them into this pipe's queue.
        pd_current_left -= got;
        pd_current = pd_current_left > 0;
        *size = got;
        return kIOReturnSuccess;
      }
      // Another queue's transfer, or what is left of one: kept for its reader.
      IOReturn const kept = keep_current(deadline);
      if (kept != kIOReturnSuccess) {
        *size = 0;
        return kept;
      }
      std::lock_guard<std::mutex> lock(pd_mutex);
      // The transfer just kept can be the reader's own, when it carried an error status or was
      // begun by an earlier reader. Otherwise the loop goes on to the next frame.
      if (!queue_of(own).empty()) {
        return deliver(queue_of(own), buffer, size);
      }
    }
  }

  // Reads the rest of the current transfer into a queued transfer.
  IOReturn keep_current(std::uint64_t deadline) {
    // A block already there is continued, not replaced: pd_fill survives a time-out, and filled
    // tells where to go on.
    if (pd_fill.octets == nullptr) {
      pd_fill = Transfer{};
      pd_fill.status = pd_current_status;
      pd_fill.size = pd_current_left;
      // One octet at least, so that an empty transfer has a block too.
      pd_fill.octets = static_cast<UInt8*>(std::malloc(pd_current_left > 0 ? pd_current_left : 1));
      if (pd_fill.octets == nullptr) {
        return lost();
      }
    }
    while (pd_fill.filled < pd_fill.size) {
      ssize_t const n =
          receive_some(pd_fill.octets + pd_fill.filled, pd_fill.size - pd_fill.filled, deadline);
      if (n < 0) {
        return lost();
      }
      if (n == 0) {
        return kIOUSBTransactionTimeout;
      }
      pd_fill.filled += static_cast<UInt32>(n);
    }
    std::lock_guard<std::mutex> lock(pd_mutex);
    // The queue takes over the block. Resetting pd_fill afterwards clears its pointer without
    // freeing, so that the block has one owner again.
    queue_of(pd_current_queue).push_back(pd_fill);
    pd_fill = Transfer{};
    pd_current = false;
    pd_current_left = 0;
    pd_cond.notify_all();
    return kIOReturnSuccess;
  }

  // The device went away, or sent what no device sends: every later wait fails.
  IOReturn lost() {
    // Must be called without pd_mutex held, as it takes the mutex itself. The wake-up lets
    // sleeping readers see pd_gone now instead of at their deadlines.
    std::lock_guard<std::mutex> lock(pd_mutex);
    pd_gone = true;
    pd_cond.notify_all();
    return pd_closed ? kIOReturnAborted : kIOReturnNoDevice;
  }

  int pd_fd;
  std::mutex pd_write_mutex;
  std::mutex pd_mutex;
  std::condition_variable pd_cond;
  // Under pd_mutex.
  std::deque<Transfer> pd_in[16];
  std::deque<Transfer> pd_control;
  bool pd_gone = false;
  bool pd_closed = false;
  bool pd_reading = false;
  int pd_waiters = 0;
  // The socket's reading state, the reader's alone: a header in part, the transfer being read.
  UInt8 pd_header[frame_header] = {};
  UInt32 pd_header_got = 0;
  bool pd_current = false;
  int pd_current_queue = 0;
  IOReturn pd_current_status = 0;
  UInt32 pd_current_left = 0;
  Transfer pd_fill;
  // Octets received behind those asked for: the start of the next header or transfer.
  UInt8 pd_staged[1024] = {};
  UInt32 pd_staged_begin = 0;
  UInt32 pd_staged_end = 0;
  // The socket's receive time-out in ms, 0 when none is set (the receive then polls).
  bool pd_blocking = false;
  std::uint64_t pd_wait_ms = 0;
};

// Returns a connected, non-blocking descriptor that the caller owns, or -1 with nothing left open.
int connect_device(DeviceInfo const& info) {
  int const fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return -1;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminator too, which the copy below includes; a path that does
  // not fit is refused, not cut.
  if (info.socket_path.size() >= sizeof address.sun_path) {
    close(fd);
    return -1;
  }
  std::memcpy(address.sun_path, info.socket_path.c_str(), info.socket_path.size() + 1);
  // A device whose queue of openings is full is waited for, up to the deadline.
  std::uint64_t const deadline = wait_deadline();
  for (;;) {
    if (connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0) {
      return fd;
    }
    // On a local socket EAGAIN means that the listener's backlog is full, which can pass; other
    // errors, such as a missing socket file, end the attempt at once.
    if (errno != EAGAIN && errno != EINTR) {
      break;
    }
    if (now_ms() >= deadline) {
      break;
    }
    timespec pause{0, 10 * 1000000L};
    nanosleep(&pause, nullptr);
  }
  close(fd);
  return -1;
}

// ---- plug-in objects ----

CFUUIDRef uuid(UInt8 last) {
  // The identifiers differ in their last octet alone, so each use must pass its own value of last.
  return CFUUIDGetConstantUUIDWithBytes(nullptr, 0x5A, 0x17, 0x3C, 0x90, 0x41, 0x2E, 0x4B, 0x07,
                                        0x9D, 0x66, 0x12, 0xA8, 0x70, 0xC3, 0x0E, last);
}

bool same(CFUUIDBytes a, CFUUIDRef b) {
  CFUUIDBytes const other = CFUUIDGetUUIDBytes(b);
  return std::memcmp(&a, &other, sizeof a) == 0;
}

// Adds reference counting to an interface class. A new object belongs to its creator with a count
// of 1, and the last Release deletes it, so these objects have to come from new.
template <typename Base> class Counted : public Base {
public:
  ULONG AddRef() override { return ++pd_refs; }
  ULONG Release() override {
    // Kept in a local because pd_refs no longer exists after the delete.
    ULONG const left = --pd_refs;
    if (left == 0) {
      delete this;
    }
    return left;
  }

private:
  std::atomic<ULONG> pd_refs{1};
};

// Stands for a device as a whole. It keeps its own copy of the description and no connection, so
// it outlives the handle it came from and there is nothing to close.
class DeviceUser : public Counted<IOUSBDeviceInterface> {
public:
  explicit DeviceUser(DeviceInfo const& info) : pd_info(info) {}

  HRESULT QueryInterface(CFUUIDBytes iid, void** out) override {
    if (same(iid, kIOUSBDeviceInterfaceID)) {
      AddRef();
      *out = static_cast<IOUSBDeviceInterface*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  IOReturn USBDeviceClose() override { return kIOReturnNotOpen; }
  IOReturn ResetDevice() override {
    // A reset travels over a connection of its own, opened for this one frame, so it works while
    // an interface is open elsewhere. No answer is awaited; success means the frame was sent.
    int const fd = connect_device(pd_info);
    if (fd < 0) {
      return kIOReturnNoDevice;
    }
    Connection connection(fd);
    IOReturn const status = connection.send_frame(op_reset_device, 0, 0, nullptr, 0);
    connection.close_down();
    record("ResetDevice", 0, 0, 0, status);
    return status;
  }
  IOReturn CreateInterfaceIterator(IOUSBFindInterfaceRequest* request,
                                   io_iterator_t* iterator) override {
    if (request == nullptr || iterator == nullptr || step_fails(QKIOKitTest::kInterfaceIterator)) {
      return kIOReturnError;
    }
    auto* it = new Object(Object::iterator);
    for (std::size_t i = 0; i < pd_info.interfaces.size(); ++i) {
      Interface const& intf = pd_info.interfaces[i];
      auto matches = [](UInt16 wanted, UInt8 value) {
        return wanted == kIOUSBFindInterfaceDontCare || wanted == value;
      };
      if (matches(request->bInterfaceClass, intf.usb_class) &&
          matches(request->bInterfaceSubClass, intf.subclass) &&
          matches(request->bInterfaceProtocol, intf.protocol)) {
        // The service gets a copy of the whole device and its position in the interface list. Its
        // first reference belongs to the iterator, which gives it back in IOObjectRelease.
        auto* service = new Object(Object::service_interface);
        service->device = pd_info;
        service->interface_index = static_cast<int>(i);
        it->items.push_back(add_object(service));
      }
    }
    *iterator = add_object(it);
    return kIOReturnSuccess;
  }

private:
  DeviceInfo pd_info;
};

// Stands for one interface and the connection it has while open. pd_mutex guards the pointer to
// the connection, not its use: calls take a shared_ptr through open_connection and then wait
// without the mutex, which is what lets a close interrupt them.
class InterfaceUser : public Counted<IOUSBInterfaceInterface> {
public:
  InterfaceUser(DeviceInfo const& info, int index) : pd_info(info), pd_index(index) {}
  ~InterfaceUser() override {
    if (pd_connection) {
      pd_connection->close_down();
    }
  }

  HRESULT QueryInterface(CFUUIDBytes iid, void** out) override {
    if (same(iid, kIOUSBInterfaceInterfaceID)) {
      AddRef();
      *out = static_cast<IOUSBInterfaceInterface*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  IOReturn USBInterfaceOpen() override {
    // Held through the whole opening, so two threads cannot both connect; the second one finds
    // pd_connection set and gets kIOReturnExclusiveAccess.
    std::lock_guard<std::mutex> lock(pd_mutex);
    IOReturn status = kIOReturnSuccess;
    if (pd_connection) {
      status = kIOReturnExclusiveAccess;
    } else {
      int const fd = connect_device(pd_info);
      if (fd < 0) {
        status = kIOReturnNoDevice;
      } else {
        auto connection = std::make_shared<Connection>(fd);
        // The pipe octet carries the interface index in this frame. If the send fails, the local
        // shared_ptr is the last owner and closes the socket, and the interface stays closed.
        status = connection->send_frame(op_open, static_cast<UInt8>(pd_index), 0, nullptr, 0);
        if (status == kIOReturnSuccess) {
          pd_connection = std::move(connection);
        }
      }
    }
    record("USBInterfaceOpen", 0, 0, 0, status);
    return status;
  }

  // Ends the reads and writes in progress with kIOReturnAborted; the connection goes with its
  // last user.
  IOReturn USBInterfaceClose() override {
    std::shared_ptr<Connection> connection;
    {
      // The pointer is taken out under the mutex, so of two closes at once one gets the connection
      // and the other kIOReturnNotOpen.
      std::lock_guard<std::mutex> lock(pd_mutex);
      connection.swap(pd_connection);
    }
    IOReturn const status = connection ? kIOReturnSuccess : kIOReturnNotOpen;
    if (connection) {
      connection->close_down();
    }
    record("USBInterfaceClose", 0, 0, 0, status);
    return status;
  }

  IOReturn GetNumEndpoints(UInt8* count) override {
    if (count == nullptr) {
      return kIOReturnBadArgument;
    }
    *count = static_cast<UInt8>(interface().endpoints.size());
    return kIOReturnSuccess;
  }

  IOReturn GetPipeProperties(UInt8 pipeRef, UInt8* direction, UInt8* number, UInt8* transferType,
                             UInt16* maxPacketSize, UInt8* interval) override {
    if (step_fails(QKIOKitTest::kPipeProperties)) {
      return kIOReturnError;
    }
    Endpoint const* endpoint = endpoint_of(pipeRef);
    if (endpoint == nullptr || direction == nullptr || number == nullptr ||
        transferType == nullptr || maxPacketSize == nullptr || interval == nullptr) {
      return kIOReturnBadArgument;
    }
    *direction = endpoint->direction;
    *number = pipeRef;
    *transferType = endpoint->type;
    *maxPacketSize = endpoint->max_packet;
    *interval = endpoint->interval;
    return kIOReturnSuccess;
  }

  IOReturn ReadPipe(UInt8 pipeRef, void* buffer, UInt32* size) override {
    UInt32 const asked = size != nullptr ? *size : 0;
    IOReturn status = kIOReturnSuccess;
    if (size == nullptr || (buffer == nullptr && *size > 0)) {
      // An injected failure comes before the pipe and the connection are looked at, so it also
      // shows on an interface that is not open.
      status = kIOReturnBadArgument;
    } else if (injected(fail_reads, fail_read_status, &status)) {
      *size = 0;
    } else {
      Endpoint const* endpoint = endpoint_of(pipeRef);
      std::shared_ptr<Connection> const connection = open_connection();
      if (endpoint == nullptr || endpoint->direction != kUSBIn) {
        *size = 0;
        status = kIOReturnBadArgument;
      } else if (!connection) {
        *size = 0;
        status = kIOReturnNotOpen;
      } else {
        // pipeRef picks the queue, and *size goes in as the room in the buffer and comes out as
        // the count received. A transfer longer than the buffer continues in the next ReadPipe of
        // the same pipe.
        status = connection->take(pipeRef, false, buffer, size, wait_deadline());
      }
    }
    record("ReadPipe", pipeRef, asked, size != nullptr ? *size : 0, status);
    return status;
  }

  IOReturn WritePipe(UInt8 pipeRef, void* buffer, UInt32 size) override {
    IOReturn status = kIOReturnSuccess;
    if (buffer == nullptr && size > 0) {
      status = kIOReturnBadArgument;
    } else if (!injected(fail_writes, fail_write_status, &status)) {
      Endpoint const* endpoint = endpoint_of(pipeRef);
      std::shared_ptr<Connection> const connection = open_connection();
      if (endpoint == nullptr || endpoint->direction != kUSBOut) {
        status = kIOReturnBadArgument;
      } else if (!connection) {
        status = kIOReturnNotOpen;
      } else {
        status =
            connection->send_frame(op_write, pipeRef, 0, static_cast<UInt8 const*>(buffer), size);
      }
    }
    record("WritePipe", pipeRef, size, status == kIOReturnSuccess ? size : 0, status);
    return status;
  }

  IOReturn ClearPipeStall(UInt8 pipeRef) override {
    return pipe_op(op_clear_stall, pipeRef, "ClearPipeStall");
  }
  IOReturn ResetPipe(UInt8 pipeRef) override {
    return pipe_op(op_reset_pipe, pipeRef, "ResetPipe");
  }

  IOReturn ControlRequest(UInt8 pipeRef, IOUSBDevRequest* request) override {
    IOReturn status = kIOReturnSuccess;
    std::shared_ptr<Connection> const connection = open_connection();
    if (request == nullptr || pipeRef != 0 || (request->pData == nullptr && request->wLength > 0)) {
      status = kIOReturnBadArgument;
    } else if (!connection) {
      status = kIOReturnNotOpen;
    } else {
      bool const in = (request->bmRequestType & 0x80) != 0;
      // Eight octets of setup in the little-endian layout of USB, followed by the data when the
      // request goes out to the device. An incoming request with wLength 64 sends 8 octets, an
      // outgoing one 72.
      std::vector<UInt8> setup(8 + (in ? 0 : request->wLength));
      setup[0] = request->bmRequestType;
      setup[1] = request->bRequest;
      setup[2] = static_cast<UInt8>(request->wValue);
      setup[3] = static_cast<UInt8>(request->wValue >> 8);
      setup[4] = static_cast<UInt8>(request->wIndex);
      setup[5] = static_cast<UInt8>(request->wIndex >> 8);
      setup[6] = static_cast<UInt8>(request->wLength);
      setup[7] = static_cast<UInt8>(request->wLength >> 8);
      if (!in && request->wLength > 0) {
        std::memcpy(&setup[8], request->pData, request->wLength);
      }
      status =
          connection->send_frame(op_control, 0, 0, setup.data(), static_cast<UInt32>(setup.size()));
      if (status == kIOReturnSuccess) {
        UInt32 done = request->wLength;
        // One octet more than needed, so that data() points at real storage even when wLength is
        // 0.
        std::vector<UInt8> answer(done + 1);
        // Outgoing requests wait for an answer too: its status tells whether the device accepted
        // the request, and its octets are not copied.
        status = connection->take(0, true, answer.data(), &done, wait_deadline());
        if (status == kIOReturnSuccess && in && done > 0) {
          std::memcpy(request->pData, answer.data(), done);
        }
        request->wLenDone = status == kIOReturnSuccess ? (in ? done : request->wLength) : 0;
      }
    }
    record("ControlRequest", 0, request != nullptr ? request->wLength : 0,
           request != nullptr ? request->wLenDone : 0, status);
    return status;
  }

private:
  Interface const& interface() const {
    return pd_info.interfaces[static_cast<std::size_t>(pd_index)];
  }

  Endpoint const* endpoint_of(UInt8 pipeRef) const {
    // Pipes count from 1, because 0 is the control pipe and has no entry. With two endpoints, 1
    // and 2 are valid, while 0 and 3 give null.
    std::vector<Endpoint> const& endpoints = interface().endpoints;
    if (pipeRef == 0 || pipeRef > endpoints.size()) {
      return nullptr;
    }
    return &endpoints[pipeRef - 1u];
  }

  // The open connection, held for the caller: a close meanwhile ends its waits but frees it
  // only when the caller lets go.
  std::shared_ptr<Connection> open_connection() {
    std::lock_guard<std::mutex> lock(pd_mutex);
    return pd_connection;
  }

  IOReturn pipe_op(UInt8 op, UInt8 pipeRef, char const* name) {
    IOReturn status = kIOReturnSuccess;
    std::shared_ptr<Connection> const connection = open_connection();
    if (endpoint_of(pipeRef) == nullptr) {
      status = kIOReturnBadArgument;
    } else if (!connection) {
      status = kIOReturnNotOpen;
    } else {
      // The frame has no body and no answer is awaited, so success means that it was sent.
      status = connection->send_frame(op, pipeRef, 0, nullptr, 0);
    }
    record(name, pipeRef, 0, 0, status);
    return status;
  }

  DeviceInfo pd_info;
  int pd_index;
  std::mutex pd_mutex;
  std::shared_ptr<Connection> pd_connection;
};

// The plug-in of a service: answers the query for the user-client interface.
class ServicePlugIn : public Counted<IOCFPlugInInterface> {
public:
  ServicePlugIn(Object const& service) : pd_service(service) {}
  HRESULT QueryInterface(CFUUIDBytes iid, void** out) override {
    *out = nullptr;
    if (step_fails(QKIOKitTest::kQueryInterface)) {
      return E_NOINTERFACE;
    }
    // The kind and the requested interface must agree. Each successful query creates a new user
    // object whose first reference goes to the caller; it copies what it needs, so the plug-in may
    // be released right after.
    if (pd_service.kind == Object::service_device && same(iid, kIOUSBDeviceInterfaceID)) {
      *out = static_cast<IOUSBDeviceInterface*>(new DeviceUser(pd_service.device));
      return S_OK;
    }
    if (pd_service.kind == Object::service_interface && same(iid, kIOUSBInterfaceInterfaceID)) {
      *out = static_cast<IOUSBInterfaceInterface*>(
          new InterfaceUser(pd_service.device, pd_service.interface_index));
      return S_OK;
    }
    return E_NOINTERFACE;
  }

private:
  Object pd_service;
};

bool number_matches(CFDictionaryRef dict, char const* key, unsigned value) {
  auto const number = static_cast<CFNumberRef>(CFDictionaryGetValue(dict, QKCFConstantString(key)));
  // A key missing from the dictionary places no condition on the device.
  if (number == nullptr) {
    return true;
  }
  if (CFGetTypeID(number) != CFNumberGetTypeID()) {
    return false;
  }
  SInt32 wanted = 0;
  CFNumberGetValue(number, kCFNumberSInt32Type, &wanted);
  // Both sides are cut to 16 bits, so an id stored as a negative number still matches: -30584
  // becomes 34952.
  return (static_cast<UInt32>(wanted) & 0xFFFFu) == (value & 0xFFFFu);
}

bool serial_matches(CFDictionaryRef dict, std::string const& serial) {
  auto const text = static_cast<CFStringRef>(CFDictionaryGetValue(dict, CFSTR("iSerialNumber")));
  if (text == nullptr) {
    return true;
  }
  if (CFGetTypeID(text) != CFStringGetTypeID()) {
    return false;
  }
  // A wanted serial that does not fit the buffer makes the conversion fail and so matches no
  // device.
  char buffer[512];
  return CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8) && serial == buffer;
}

} // namespace

// ---- the calls ----

CFUUIDRef QKIOKitUSBDeviceUserClientTypeID() {
  return uuid(0x01);
}
CFUUIDRef QKIOKitUSBInterfaceUserClientTypeID() {
  return uuid(0x02);
}
CFUUIDRef QKIOKitCFPlugInInterfaceID() {
  return uuid(0x03);
}
CFUUIDRef QKIOKitUSBDeviceInterfaceID() {
  return uuid(0x04);
}
CFUUIDRef QKIOKitUSBInterfaceInterfaceID() {
  return uuid(0x05);
}

kern_return_t IOMasterPort(mach_port_t, mach_port_t* masterPort) {
  if (masterPort == nullptr || step_fails(QKIOKitTest::kMasterPort)) {
    return kIOReturnError;
  }
  *masterPort = 1;
  return kIOReturnSuccess;
}

// Returns a dictionary that the caller owns, or null. IOServiceGetMatchingServices takes over that
// reference, so a caller who passes it on must not release it.
CFMutableDictionaryRef IOServiceMatching(const char* name) {
  if (name == nullptr || step_fails(QKIOKitTest::kMatchingDictionary)) {
    return nullptr;
  }
  CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFStringRef value = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
  if (dict == nullptr || value == nullptr) {
    if (dict != nullptr) {
      CFRelease(dict);
    }
    if (value != nullptr) {
      CFRelease(value);
    }
    return nullptr;
  }
  CFDictionarySetValue(dict, CFSTR("IOProviderClass"), value);
  // The dictionary holds its own reference by now; this gives back the one from the creation.
  CFRelease(value);
  return dict;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t, CFDictionaryRef matching,
                                           io_iterator_t* iterator) {
  if (matching == nullptr) {
    return kIOReturnBadArgument;
  }
  kern_return_t status = kIOReturnSuccess;
  if (iterator == nullptr || step_fails(QKIOKitTest::kMatchingServices)) {
    status = kIOReturnError;
  } else {
    auto* it = new Object(Object::iterator);
    auto const provider =
        static_cast<CFStringRef>(CFDictionaryGetValue(matching, CFSTR("IOProviderClass")));
    // Another provider class, or none, is not an error: the caller gets an empty iterator and
    // success.
    bool const usb_devices = provider != nullptr && CFEqual(provider, CFSTR("IOUSBDevice"));
    if (usb_devices) {
      for (DeviceInfo const& info : scan_bus()) {
        if (number_matches(matching, "idVendor", info.vendor) &&
            number_matches(matching, "idProduct", info.product) &&
            serial_matches(matching, info.serial)) {
          auto* service = new Object(Object::service_device);
          service->device = info;
          it->items.push_back(add_object(service));
        }
      }
    }
    *iterator = add_object(it);
  }
  // Runs after failures as well, so a non-null dictionary is used up whatever the status. A caller
  // who wants to match again needs a new one or an extra CFRetain.
  CFRelease(matching);
  return status;
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
  std::lock_guard<std::mutex> lock(objects_mutex);
  auto it = objects.find(iterator);
  if (it == objects.end() || it->second->kind != Object::iterator) {
    return 0;
  }
  Object* iter = it->second;
  while (iter->next < iter->items.size()) {
    io_object_t const item = iter->items[iter->next++];
    auto found = objects.find(item);
    if (found != objects.end()) {
      // The caller gets a reference of its own, beside the iterator's, so an item stays valid
      // after the iterator is released and needs its own IOObjectRelease.
      ++found->second->refs;
      return item;
    }
  }
  return 0;
}

kern_return_t IOObjectRelease(io_object_t object) {
  std::vector<io_object_t> items;
  {
    std::lock_guard<std::mutex> lock(objects_mutex);
    auto it = objects.find(object);
    if (it == objects.end()) {
      return kIOReturnBadArgument;
    }
    if (--it->second->refs > 0) {
      return kIOReturnSuccess;
    }
    // The items are copied out and released after the mutex is dropped. The nested calls lock the
    // same non-recursive mutex and would deadlock inside this block.
    items = it->second->items;
    delete it->second;
    objects.erase(it);
  }
  // An iterator holds one reference on each of its items.
  for (io_object_t item : items) {
    IOObjectRelease(item);
  }
  return kIOReturnSuccess;
}

kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType,
                                                CFUUIDRef interfaceType,
                                                IOCFPlugInInterface** plugin, SInt32* score) {
  if (plugin == nullptr) {
    return kIOReturnBadArgument;
  }
  *plugin = nullptr;
  // The kind is a mere starting value, overwritten by find_object. A handle that does lead to an
  // iterator is refused further down, as it fits neither plug-in type.
  Object found(Object::iterator);
  // The injected failure is asked for first, so the call uses it up even when the service turns
  // out to be invalid.
  if (step_fails(QKIOKitTest::kPlugIn) || service == 0 || !find_object(service, found) ||
      interfaceType == nullptr || !CFEqual(interfaceType, kIOCFPlugInInterfaceID)) {
    return kIOReturnError;
  }
  bool const fits =
      (found.kind == Object::service_device && CFEqual(pluginType, kIOUSBDeviceUserClientTypeID)) ||
      (found.kind == Object::service_interface &&
       CFEqual(pluginType, kIOUSBInterfaceUserClientTypeID));
  if (!fits) {
    return kIOReturnError;
  }
  *plugin = new ServicePlugIn(found);
  if (score != nullptr) {
    *score = 0;
  }
  return kIOReturnSuccess;
}

void QKIOKitSetBusPath(const char* path) {
  std::lock_guard<std::mutex> lock(settings_mutex);
  bus_setting = path != nullptr ? path : "";
}

void QKIOKitSetPipeReadTimeoutMs(UInt32 ms) {
  read_timeout_ms.store(ms);
}

UInt32 QKIOKitPipeReadTimeoutMs() {
  return read_timeout_ms.load();
}

void QKIOKitSetThreadReadDeadline(UInt64 monotonic_ms) {
  // Affects the calling thread alone, and stays in force for its later reads, writes and openings
  // until it is set to 0.
  thread_deadline_ms = monotonic_ms;
}

UInt64 QKIOKitThreadReadDeadline() {
  return thread_deadline_ms;
}

namespace QKIOKitTest {

void FailStep(Step step) {
  std::lock_guard<std::mutex> lock(test_mutex);
  // A step outside the table is ignored. hooks_armed is not needed here, because step_fails takes
  // the mutex without looking at it.
  if (step >= 0 && step < kStepCount) {
    fail_step[step] = true;
  }
}

void FailReads(int count, IOReturn status) {
  std::lock_guard<std::mutex> lock(test_mutex);
  // Replaces the number still left from an earlier call instead of adding to it; 0 turns the
  // injection off.
  fail_reads = count;
  hooks_armed.store(true, std::memory_order_release);
  fail_read_status = status;
}

void FailWrites(int count, IOReturn status) {
  std::lock_guard<std::mutex> lock(test_mutex);
  fail_writes = count;
  hooks_armed.store(true, std::memory_order_release);
  fail_write_status = status;
}

void Record(bool on) {
  std::lock_guard<std::mutex> lock(test_mutex);
  recording = on;
  // Set even when recording is turned off, since failure injections may still be pending; Reset
  // clears it.
  hooks_armed.store(true, std::memory_order_release);
  // Turning the recording on or off empties the list, so the calls have to be fetched before it is
  // turned off.
  calls.clear();
}

Call const* Calls(int* count) {
  std::lock_guard<std::mutex> lock(test_mutex);
  // The caller gets a pointer into this copy, so calls recorded meanwhile cannot move the array
  // under it. The next Calls overwrites the copy, which makes the older pointer unusable.
  calls_out = calls;
  if (count != nullptr) {
    *count = static_cast<int>(calls_out.size());
  }
  return calls_out.data();
}

void Reset() {
  std::lock_guard<std::mutex> lock(test_mutex);
  for (bool& step : fail_step) {
    step = false;
  }
  fail_reads = 0;
  fail_writes = 0;
  recording = false;
  // The copy handed out by Calls is left alone, so a pointer obtained before still works.
  calls.clear();
  hooks_armed.store(false, std::memory_order_release);
}

} // namespace QKIOKitTest
