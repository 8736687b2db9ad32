#pragma once

// Devices played by the test on a bus folder that several of them share, each with a serial
// number of its own (vendor 1234, product 5678; one interface 255 1 1 with an interrupt IN
// endpoint, then bulk IN and bulk OUT, so pipes 1, 2 and 3). A device answers the bootstrap with
// the reference text it is given, answers the host's two-way requests through a function the
// test gives it, keeps every other message the host writes, and sends what the test asks on the
// latest opening. Frames both ways: op, pipe, two zero octets, status, length (little-endian),
// then the octets.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace usb_test {

typedef std::vector<std::uint8_t> Octets;

inline Octets operator+(Octets a, Octets const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Little-endian, as the host writes.
inline Octets u32(std::uint32_t v) {
  Octets b(4);
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  return b;
}

inline Octets big_u32(std::uint32_t v) {
  Octets b(4);
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
  }
  return b;
}

inline Octets pad_to(Octets a, std::size_t alignment) {
  while (a.size() % alignment != 0) {
    a.push_back(0);
  }
  return a;
}

// What a device reads of a GIOP 1.0 Request: its id, operation, and the first unsigned long of
// its arguments (0 when there is none).
struct ReadRequest {
  bool ok = false;
  std::uint32_t id = 0;
  bool response = false;
  std::string operation;
  std::uint32_t first_argument = 0;
};

inline ReadRequest read_request(Octets const& m) {
  ReadRequest r;
  if (m.size() < 12 || std::memcmp(m.data(), "GIOP", 4) != 0 || m[7] != 0) {
    return r;
  }
  bool const little = (m[6] & 1) != 0;
  std::size_t at = 12;
  auto long_at = [&](std::uint32_t& v) {
    at = (at + 3) & ~std::size_t(3);
    if (at + 4 > m.size()) {
      return false;
    }
    v = 0;
    for (int i = 0; i < 4; ++i) {
      v |= static_cast<std::uint32_t>(m[at + i]) << (little ? 8 * i : 8 * (3 - i));
    }
    at += 4;
    return true;
  };
  auto octets = [&](std::string* into) {
    std::uint32_t n = 0;
    if (!long_at(n) || at + n > m.size()) {
      return false;
    }
    if (into != nullptr) {
      into->assign(m.begin() + static_cast<std::ptrdiff_t>(at),
                   m.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    at += n;
    return true;
  };
  std::uint32_t contexts = 0;
  if (!long_at(contexts) || contexts > 64) {
    return r;
  }
  for (std::uint32_t i = 0; i < contexts; ++i) {
    std::uint32_t id = 0;
    if (!long_at(id) || !octets(nullptr)) {
      return r;
    }
  }
  if (!long_at(r.id) || at >= m.size()) {
    return r;
  }
  r.response = m[at++] != 0;
  std::string operation;
  if (!octets(nullptr) || !octets(&operation) || !octets(nullptr)) {
    return r;
  }
  r.operation = operation.c_str();
  long_at(r.first_argument);
  r.ok = true;
  return r;
}

class PlayedDevice {
public:
  // The reply to a two-way request of the host, sent after the messages in `before`; an empty
  // reply keeps the request as a message for the test.
  struct Answer {
    std::vector<Octets> before;
    Octets reply;
  };
  typedef std::function<Answer(ReadRequest const&)> Answerer;

  PlayedDevice(std::string const& folder, int index, std::string const& serial)
      : pd_serial(serial) {
    std::string const name = "dev" + std::to_string(index);
    pd_socket_path = folder + "/" + name + ".sock";
    pd_descriptor_path = folder + "/" + name + ".dev";
    pd_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", pd_socket_path.c_str());
    if (pd_listener < 0 ||
        bind(pd_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(pd_listener, 8) != 0) {
      return;
    }
    std::string const text = "device 1234 5678 " + serial + "\nsocket " + name +
                             ".sock\ninterface 255 1 1\n"
                             "endpoint 1 3 8 10\nendpoint 1 2 512 0\nendpoint 0 2 512 0\n";
    std::string const temporary = pd_descriptor_path + ".tmp";
    std::FILE* out = std::fopen(temporary.c_str(), "w");
    if (out == nullptr) {
      return;
    }
    std::fputs(text.c_str(), out);
    std::fclose(out);
    std::rename(temporary.c_str(), pd_descriptor_path.c_str());
    pd_thread = std::thread([this] { serve(); });
    pd_ready = true;
  }
  ~PlayedDevice() {
    if (pd_thread.joinable()) {
      pd_stop = true;
      pd_thread.join();
    }
    for (Opening& o : pd_openings) {
      close(o.fd);
    }
    if (pd_listener >= 0) {
      close(pd_listener);
    }
    unlink(pd_descriptor_path.c_str());
    unlink(pd_socket_path.c_str());
  }
  PlayedDevice(PlayedDevice const&) = delete;
  PlayedDevice& operator=(PlayedDevice const&) = delete;

  bool ready() const { return pd_ready; }
  std::string const& serial() const { return pd_serial; }

  void answer_bootstrap(std::string const& text) {
    std::lock_guard<std::mutex> lock(pd_mutex);
    pd_bootstrap = text;
  }
  void answer_with(Answerer answerer) {
    std::lock_guard<std::mutex> lock(pd_mutex);
    pd_answerer = std::move(answerer);
  }

  // One message on the latest opening, as an IN transfer and a zero-length transfer.
  bool send(Octets const& message) {
    int fd = -1;
    {
      std::lock_guard<std::mutex> lock(pd_mutex);
      fd = pd_latest;
    }
    return send_message(fd, message);
  }

  // The next message the host wrote that no answerer took; empty when none came within `ms`.
  Octets next_message(int ms = 5000) {
    std::unique_lock<std::mutex> lock(pd_mutex);
    pd_condition.wait_for(lock, std::chrono::milliseconds(ms),
                          [this] { return !pd_messages.empty(); });
    if (pd_messages.empty()) {
      return {};
    }
    Octets m = pd_messages.front();
    pd_messages.pop_front();
    return m;
  }
  int openings() const { return pd_opened.load(); }
  // Requests the answerer answered.
  int answered() const { return pd_answered.load(); }

private:
  struct Opening {
    int fd;
    bool ended;
    Octets buffer;
    Octets pending;
  };

  bool send_frame(int fd, std::uint8_t op, Octets const& data) {
    Octets const frame =
        Octets{op, 2, 0, 0} + u32(0) + u32(static_cast<std::uint32_t>(data.size())) + data;
    std::size_t sent = 0;
    while (fd >= 0 && sent < frame.size()) {
      ssize_t const n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        return false;
      }
      sent += static_cast<std::size_t>(n);
    }
    return fd >= 0;
  }
  // A message and its zero-length transfer leave together: writers of one device take turns.
  bool send_message(int fd, Octets const& message) {
    std::lock_guard<std::mutex> lock(pd_write_mutex);
    return send_frame(fd, 3, message) && send_frame(fd, 3, {});
  }

  void serve() {
    while (!pd_stop) {
      // An opening that ended keeps its descriptor until the device goes, so that a send of the
      // test never reaches a descriptor made anew.
      std::vector<pollfd> waits{{pd_listener, POLLIN, 0}};
      for (Opening const& o : pd_openings) {
        waits.push_back({o.ended ? -1 : o.fd, POLLIN, 0});
      }
      if (poll(waits.data(), waits.size(), 20) <= 0) {
        continue;
      }
      for (std::size_t i = 1; i < waits.size(); ++i) {
        if (waits[i].revents != 0 && !take_in(pd_openings[i - 1])) {
          pd_openings[i - 1].ended = true;
        }
      }
      if ((waits[0].revents & POLLIN) != 0) {
        int const fd = accept(pd_listener, nullptr, nullptr);
        if (fd >= 0) {
          pd_openings.push_back(Opening{fd, false, {}, {}});
          std::lock_guard<std::mutex> lock(pd_mutex);
          pd_latest = fd;
          ++pd_opened;
        }
      }
    }
  }

  // Reads what the opening sent and handles its whole frames; false once it has ended.
  bool take_in(Opening& o) {
    std::uint8_t chunk[65536];
    ssize_t const n = recv(o.fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      return false;
    }
    o.buffer.insert(o.buffer.end(), chunk, chunk + n);
    while (o.buffer.size() >= 12) {
      std::uint32_t length = 0;
      std::memcpy(&length, &o.buffer[8], 4);
      if (o.buffer.size() < 12 + length) {
        break;
      }
      std::uint8_t const op = o.buffer[0];
      std::uint8_t const pipe = o.buffer[1];
      Octets const payload(o.buffer.begin() + 12, o.buffer.begin() + 12 + length);
      o.buffer.erase(o.buffer.begin(), o.buffer.begin() + 12 + length);
      if (op == 7) {
        std::lock_guard<std::mutex> lock(pd_write_mutex);
        send_frame(o.fd, 7, {});
      } else if (op == 3 && pipe == 3 && length > 0) {
        o.pending = o.pending + payload;
        // The bootstrap's request (type 7) comes without a zero-length transfer after it.
        if (o.pending.size() >= 12 && o.pending[7] == 7) {
          std::string text;
          {
            std::lock_guard<std::mutex> lock(pd_mutex);
            text = pd_bootstrap;
          }
          std::lock_guard<std::mutex> lock(pd_write_mutex);
          send_frame(o.fd, 3, big_u32(static_cast<std::uint32_t>(text.size())));
          send_frame(o.fd, 3, Octets(text.begin(), text.end()));
          send_frame(o.fd, 3, {});
          o.pending.clear();
        }
      } else if (op == 3 && pipe == 3) {
        handle(o.fd, o.pending);
        o.pending.clear();
      }
    }
    return true;
  }

  void handle(int fd, Octets const& message) {
    ReadRequest const request = read_request(message);
    Answer answer;
    {
      std::lock_guard<std::mutex> lock(pd_mutex);
      if (request.ok && request.response && pd_answerer) {
        answer = pd_answerer(request);
      }
    }
    if (answer.reply.empty()) {
      std::lock_guard<std::mutex> lock(pd_mutex);
      pd_messages.push_back(message);
      pd_condition.notify_all();
      return;
    }
    // Counted before the host can see the reply.
    ++pd_answered;
    for (Octets const& m : answer.before) {
      send_message(fd, m);
    }
    send_message(fd, answer.reply);
  }

  std::string pd_serial;
  std::string pd_socket_path;
  std::string pd_descriptor_path;
  int pd_listener = -1;
  bool pd_ready = false;
  std::atomic<bool> pd_stop{false};
  std::atomic<int> pd_opened{0};
  std::atomic<int> pd_answered{0};
  std::thread pd_thread;
  // The serving thread's alone.
  std::vector<Opening> pd_openings;
  std::mutex pd_write_mutex;
  std::mutex pd_mutex;
  // Under pd_mutex.
  std::condition_variable pd_condition;
  std::deque<Octets> pd_messages;
  std::string pd_bootstrap;
  Answerer pd_answerer;
  int pd_latest = -1;
};

} // namespace usb_test
