// vantrel-scan: scans a page (or every page of a feeder job) through the plug-in, driving it as
// the host framework does (open the session, read the capabilities, submit the job, start each
// page, read it to its end, stop, close), and writes each page as a PNG or PNM file.
//
// The plug-in's calls run on a thread of their own, which never takes the termination signals;
// the main thread waits for that thread and for the signals. A signal asks the scan to stop: the
// job is cancelled and the session closed between two calls. A call can block for the plug-in's
// whole receive time-out when the device has gone silent, so the main thread waits only a few
// seconds for that, then removes the page in progress and ends the command itself.

#include "host/device_check.h"
#include "host/output_file.h"
#include "host/page_image.h"
#include "host/page_reader.h"
#include "host/scan_choices.h"
#include "host/scan_options.h"
#include "host/scan_session.h"
#include "host/scan_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#ifndef VANTREL_SCAN_PLUGIN_PATH
#error "VANTREL_SCAN_PLUGIN_PATH names the plug-in bundle"
#endif
#ifndef VANTREL_SCAN_DEVICE_DETAIL_FOLDER
#error "VANTREL_SCAN_DEVICE_DETAIL_FOLDER names the bundle's folder of device-detail lists"
#endif

namespace {

// How long a cancelled scan may take to cancel its job and close its session.
constexpr int cancel_wait_ms = 5000;
constexpr uint32_t adf_loaded = 2;
// The scan thread's answer when it stopped for a signal.
constexpr int status_cancelled = -1;

struct Scan {
  ScanOptions options;
  int image_output = -1; // the command's own standard output
  std::atomic<bool> stop{false};
  int status = 1;
  int done[2] = {-1, -1};
};

int fail(char const* step, kKvXError code) {
  std::fprintf(stderr, "%s: %s failed: %s (%d)\n", kProgram, step, ResultMeaning(code),
               static_cast<int>(code));
  return 1;
}

// Says where the device's page differs from the one asked for.
void note_device_changes(KvScanSettings const& asked, PageGeometry const& page) {
  uint64_t const width = static_cast<uint64_t>(asked.m_xExtent) * asked.m_xResolution / 1200;
  uint64_t const height = static_cast<uint64_t>(asked.m_yExtent) * asked.m_yResolution / 1200;
  if (page.bit_depth == asked.m_bitDepth && page.width == width && page.height == height) {
    return;
  }
  std::fprintf(stderr,
               "%s: the scanner changed the job: it sends %u x %u pixels of %u bits, where "
               "%llu x %llu of %u bits were asked; the image follows the scanner\n",
               kProgram, page.width, page.height, page.bit_depth,
               static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
               asked.m_bitDepth);
}

// One page into `name` (standard output when empty). 0 when it was written.
int scan_page(Scan& s, ScanSession& session, PageGeometry const& geometry,
              std::string const& name) {
  ScanOptions const& o = s.options;
  OutputFile output(name, name.empty() ? s.image_output : -1);
  if (name.empty()) {
    s.image_output = -1; // the output owns it now
  }
  std::string error;
  if (!output.Open(error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  PageImage image;
  if (!image.Start(output.file(), o.format == "png" ? ImageFormat::png : ImageFormat::pnm, geometry,
                   error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  if (s.stop.load()) {
    return status_cancelled;
  }
  kKvXError const code = session.Start();
  if (code != 0) {
    return fail("starting the page", code);
  }
  PageResult const page = ReadPage(session, geometry, image, o.progress, s.stop);
  switch (page.end) {
  case PageEnd::whole:
    break;
  case PageEnd::interrupted:
    return status_cancelled;
  case PageEnd::short_page:
    std::fprintf(stderr, "%s: the device ended the page after %u of %u lines; no image written\n",
                 kProgram, page.lines, geometry.height);
    return 1;
  case PageEnd::overrun:
    std::fprintf(stderr,
                 "%s: the device sent more than the page's %u lines of %u octets; the job is "
                 "cancelled and no image written\n",
                 kProgram, geometry.height, geometry.bytes_per_line);
    return 1;
  case PageEnd::failed:
    return fail("reading the page", page.code);
  case PageEnd::sink_failed:
    std::fprintf(stderr, "%s: cannot write the image to %s: %s\n", kProgram, output.Name().c_str(),
                 page.error.c_str());
    return 1;
  }
  if (!image.Finish(error)) {
    std::fprintf(stderr, "%s: cannot write the image to %s: %s\n", kProgram, output.Name().c_str(),
                 error.c_str());
    return 1;
  }
  if (s.stop.load()) {
    return status_cancelled;
  }
  if (!output.Commit(error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return s.stop.load() ? status_cancelled : 1;
  }
  if (!name.empty()) {
    std::fprintf(stderr, "%s: %u x %u pixels written to %s\n", kProgram, geometry.width,
                 geometry.height, name.c_str());
  }
  return 0;
}

// The pages of the submitted job. 0 when every page asked for was written.
int scan_pages(Scan& s, ScanSession& session, KvScanSettings const& asked) {
  KvScanBufferInfo info;
  kKvXError const code = session.BufferInfo(info);
  if (code != 0) {
    return fail("reading the page geometry", code);
  }
  PageGeometry geometry;
  std::string error;
  if (!GeometryOfBufferInfo(info, asked.m_bitDepth, geometry, error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  note_device_changes(asked, geometry);
  for (unsigned number = 1;; ++number) {
    std::string const name =
        s.options.batch ? BatchFileName(s.options.batch_pattern, number) : s.options.output;
    int const status = scan_page(s, session, geometry, name);
    if (status != 0 || !s.options.batch) {
      return status;
    }
    // While the job has pages left the feeder counts as loaded; after its last page the
    // device tells.
    if (s.stop.load()) {
      return status_cancelled;
    }
    if (session.AdfState() != adf_loaded) {
      return 0;
    }
  }
}

int scan(Scan& s) {
  ScanOptions const& o = s.options;
  ScanSession session;
  std::string error;
  if (!session.Load(VANTREL_SCAN_PLUGIN_PATH, error)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  if (s.stop.load()) {
    return status_cancelled;
  }
  kKvXError code = session.Open(o.device);
  if (s.stop.load()) {
    return status_cancelled;
  }
  if (code != 0) {
    std::fprintf(stderr, "%s: cannot open %s: %s (%d)\n", kProgram, o.device.c_str(),
                 ResultMeaning(code), static_cast<int>(code));
    return 1;
  }
  KvScanDeviceCapabilities caps;
  code = session.Capabilities(caps);
  if (code != 0) {
    return fail("reading the scanner's capabilities", code);
  }
  if (o.all_options) {
    std::FILE* out = s.image_output >= 0 ? fdopen(s.image_output, "w") : nullptr;
    s.image_output = -1;
    bool const listed = out != nullptr && PrintCapabilities(caps, out);
    bool const closed = out != nullptr && std::fclose(out) == 0;
    if (!listed || !closed) {
      std::fprintf(stderr, "%s: cannot write the listing: %s\n", kProgram, std::strerror(errno));
      return 1;
    }
    return 0;
  }
  KvScanSettings settings;
  if (!ChooseSettings(caps, o, settings)) {
    return 2;
  }
  if (s.stop.load()) {
    return status_cancelled;
  }
  code = session.Submit(settings);
  if (code != 0) {
    return fail("submitting the job", code);
  }
  int const status = scan_pages(s, session, settings);
  // A stop before the job's end cancels it at the device.
  session.Stop();
  return status;
}

extern "C" void* scan_thread(void* argument) {
  Scan* s = static_cast<Scan*>(argument);
  s->status = scan(*s);
  char const byte = 1;
  while (write(s->done[1], &byte, 1) < 0 && errno == EINTR) {
  }
  return nullptr;
}

// Waits for the scan thread to end, at most until `deadline_ms` from now (-1: no bound). True
// when it ended.
bool wait_for(Scan& s, int deadline_ms, bool signals) {
  auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
  for (;;) {
    int timeout = -1;
    if (deadline_ms >= 0) {
      auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd watched[2] = {{s.done[0], POLLIN, 0}, {scan_signals::WakeDescriptor(), POLLIN, 0}};
    int const n = poll(watched, signals ? 2 : 1, timeout);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n > 0 && (watched[0].revents & POLLIN) != 0) {
      return true;
    }
    if (n > 0 && signals && (watched[1].revents & POLLIN) != 0) {
      return false;
    }
    if (n == 0) {
      return false;
    }
  }
}

void say_cancelled(unsigned written, bool batch) {
  if (written == 0) {
    std::fprintf(stderr, "%s: scan cancelled; no image written\n", kProgram);
  } else if (batch) {
    std::fprintf(stderr, "%s: scan cancelled; %u page%s written\n", kProgram, written,
                 written == 1 ? "" : "s");
  } else {
    std::fprintf(stderr, "%s: scan cancelled; the image was written before\n", kProgram);
  }
}

} // namespace

int main(int argc, char** argv) {
  static Scan s;
  int status = ParseScanOptions(argc, argv, s.options);
  if (status != 0) {
    return status < 0 ? 0 : status;
  }
  std::string message;
  status = CheckDeviceUri(s.options.device, VANTREL_SCAN_DEVICE_DETAIL_FOLDER, message);
  if (status != 0) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return status;
  }
  // Standard output carries only what the user asked for: what the plug-in and the broker
  // print goes to standard error.
  std::fflush(stdout);
  s.image_output = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if ((s.image_output < 0 && errno != EBADF) || dup2(2, 1) < 0) {
    std::fprintf(stderr, "%s: standard output cannot be used: %s\n", kProgram,
                 std::strerror(errno));
    return 1;
  }
  // Before the session opens, so that the broker leaves them to us.
  if (!scan_signals::Install() || pipe2(s.done, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "%s: cannot set up the signals: %s\n", kProgram, std::strerror(errno));
    return 1;
  }
  pthread_t thread;
  scan_signals::BlockInThisThread();
  int const started = pthread_create(&thread, nullptr, scan_thread, &s);
  scan_signals::UnblockInThisThread();
  if (started != 0) {
    std::fprintf(stderr, "%s: cannot start the scan: %s\n", kProgram, std::strerror(started));
    return 1;
  }
  if (wait_for(s, -1, true)) {
    pthread_join(thread, nullptr);
    if (scan_signals::Received() == 0 && s.status != status_cancelled) {
      return s.status;
    }
  } else {
    s.stop.store(true);
    if (!wait_for(s, cancel_wait_ms, false)) {
      // The plug-in is stuck in a call: end without it, leaving no partial file.
      unsigned const written = AbandonOutputFiles();
      say_cancelled(written, s.options.batch);
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(128 + scan_signals::Received());
    }
    pthread_join(thread, nullptr);
  }
  say_cancelled(CommittedOutputFiles(), s.options.batch);
  return 128 + scan_signals::Received();
}
