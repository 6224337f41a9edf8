/*
 * Turns what happens on a running device into version counters that readers can sleep on. One
 * thread waits on the framebuffer; the other polls inotify and an eventfd and, while there are
 * listeners, also reads the mechanism. Both raise counters under mutex_ and signal changed_, where
 * WaitForChange sleeps. Screen pictures are cached under a mutex of their own, so encoding does
 * not hold up readers of the versions. Start must succeed before ScreenPng is called, and since
 * stopping_ is not reset, a watch runs once.
 */
#include "device/console/device_watch.h"

#include <png.h>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/gdi/screen_framebuffer.h"
#include "platform/mech/mechanism.h"

namespace device::console {
namespace {

using namespace std::chrono_literals;

// Drawing calls come in bursts (a status line is a fill and a dozen glyphs):
// the screen is taken once the burst had this long to finish.
constexpr auto kScreenSettle = 8ms;
// The longest sleep on the screen's change count; bounds how long Stop waits.
constexpr auto kScreenWaitSlice = 500ms;
// How often the mechanism is read while someone listens.
constexpr auto kPanelPeriod = 100ms;

constexpr std::uint32_t kFileEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_MODIFY;

}  // namespace

std::string PanelKeyOf(const ce::mech::MechanismState& s) {
  std::string key;
  key.reserve(160);
  for (bool b : {s.indicator1, s.indicator2, s.motorEnergised, s.cutterHome, s.cutterRunning, s.cutterJammed,
                 s.pulseActive, s.buzzerSounding})
    key += b ? '1' : '0';
  for (std::size_t k = 1; k < s.sensors.size(); ++k) key += s.sensors[k] ? '1' : '0';
  for (std::uint64_t n : {s.motorSteps, s.cuts, s.pulses, s.notesPlayed, s.linesBurned, s.linesOnRoll,
                          s.piecesWritten, std::uint64_t{s.analog1}, std::uint64_t{s.analog2}}) {
    // The blank keeps neighbours apart: without it 1 and 12 would read the same as 11 and 2.
    key += ' ';
    key += std::to_string(n);
  }
  return key;
}

std::string EncodeScreenPng(const std::uint32_t* pixels, int width, int height, int stride) {
  std::vector<png_byte> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    png_byte* out = rgb.data() + static_cast<std::size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      out[3 * x] = static_cast<png_byte>(row[x] >> 16);
      out[3 * x + 1] = static_cast<png_byte>(row[x] >> 8);
      out[3 * x + 2] = static_cast<png_byte>(row[x]);
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  image.flags = PNG_IMAGE_FLAG_FAST;
  png_alloc_size_t size = 0;
  // With no buffer, libpng just works out the size needed; the second call fills a string of that
  // size. Row stride 0 means rows packed without gaps, as rgb is.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) return {};
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr)) return {};
  png.resize(size);
  return png;
}

DeviceWatch::DeviceWatch(RootPaths paths, PanelLink panel, PanelKey key)
    : paths_(std::move(paths)), panel_(std::move(panel)), key_(std::move(key)) {}

DeviceWatch::~DeviceWatch() { Stop(); }

bool DeviceWatch::Start(std::string* error) {
  screen_ = ce::gdi::ScreenFramebuffer::Open(paths_.run + "/screen.fb", error);
  if (screen_ == nullptr) return false;
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (inotify_ < 0 || wake_ < 0) {
    *error = std::string("cannot watch the device root: ") + std::strerror(errno);
    return false;
  }
  std::error_code ec;
  // inotify does not look into subfolders and needs an existing path, so the trace folder is made
  // first and gets a watch of its own.
  std::filesystem::create_directories(paths_.paper + "/trace", ec);
  // The spool folder's name as the template made it.
  for (const std::string& folder :
       {paths_.paper, paths_.paper + "/trace", paths_.objstore, paths_.flash, paths_.flash + "/KSPOOL/IN"})
    inotify_add_watch(inotify_, folder.c_str(), kFileEvents);
  // The threads start last because they use screen_, inotify_ and wake_ without a lock.
  screenThread_ = std::thread([this] { ScreenLoop(); });
  fileThread_ = std::thread([this] { FileLoop(); });
  return true;
}

void DeviceWatch::Stop() {
  if (stopping_.exchange(true)) return;
  Wake();
  if (screen_ != nullptr) screen_->WakeWaiters();
  changed_.notify_all();
  // Both threads are joined before the descriptors close, since FileLoop may still be polling
  // them.
  if (screenThread_.joinable()) screenThread_.join();
  if (fileThread_.joinable()) fileThread_.join();
  if (inotify_ >= 0) ::close(inotify_);
  if (wake_ >= 0) ::close(wake_);
  inotify_ = wake_ = -1;
  changed_.notify_all();
}

Versions DeviceWatch::Current() {
  std::lock_guard lock(mutex_);
  return versions_;
}

// Compares before sleeping, so a change made between two calls is reported at once. A result equal
// to `seen` means the deadline passed or the watch is stopping.
Versions DeviceWatch::WaitForChange(const Versions& seen, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return stopping_.load() || !(versions_ == seen); });
  return versions_;
}

void DeviceWatch::AddListener() {
  // The file loop sleeps without a timeout while nobody listens: wake it so
  // that it starts reading the mechanism.
  if (listeners_++ == 0) Wake();
}

void DeviceWatch::Wake() {
  const std::uint64_t one = 1;
  if (wake_ < 0) return;
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}
// Calls must pair with AddListener, whose wake depends on the count rising from 0. No wake is
// needed here: FileLoop sees the new count after its current timeout.
void DeviceWatch::RemoveListener() { --listeners_; }

void DeviceWatch::Bump(std::uint64_t Versions::*which) {
  {
    std::lock_guard lock(mutex_);
    ++(versions_.*which);
  }
  changed_.notify_all();
}

std::string DeviceWatch::PanelState() {
  // Must come before mutex_ is taken: PollPanel locks it too, and a std::mutex cannot be locked
  // twice by one thread.
  if (listeners_.load() == 0) PollPanel();
  std::lock_guard lock(mutex_);
  return panelState_;
}

void DeviceWatch::PollPanel() {
  // Held through the whole reading, as FileLoop and callers of PanelState both get here and
  // lastKey_ has no other guard. mutex_ is taken just for the store below, so a slow panel_ call
  // does not block readers of the versions.
  std::lock_guard poll(pollMutex_);
  // The whole state is read only when the cheap key moved.
  if (key_) {
    std::string key = key_();
    if (key == lastKey_) return;
    lastKey_ = std::move(key);
  }
  const std::string reply = panel_ ? panel_("state") : std::string();
  nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
  if (parsed.is_discarded() || !parsed.value("ok", false) || !parsed.contains("state")) return;
  nlohmann::json state = parsed["state"];
  const std::string whole = state.dump();
  // The clock moves on its own: left in the key, it would make a mere passing of time count as a
  // change. The copy in `whole` keeps it.
  state.erase("simTimeMs");
  std::string key = state.dump();
  bool moved = false;
  {
    std::lock_guard lock(mutex_);
    panelState_ = whole;
    moved = key != panelKey_;
    if (moved) {
      panelKey_ = std::move(key);
      ++versions_.panel;
    }
  }
  if (moved) changed_.notify_all();
}

std::shared_ptr<const std::string> DeviceWatch::ScreenPng(std::uint32_t* count) {
  std::lock_guard lock(pngMutex_);
  // Read before the pixels: something drawn during the encoding then leaves a higher count, and
  // the next call encodes again. Read afterwards, the new count would be pinned to an old picture.
  const std::uint32_t now = screen_->ChangeCount();
  if (png_ == nullptr || now != pngCount_) {
    png_ = std::make_shared<const std::string>(
        EncodeScreenPng(screen_->Pixels(), screen_->Width(), screen_->Height(), screen_->Stride()));
    pngCount_ = now;
  }
  if (count != nullptr) *count = pngCount_;
  return png_;
}

void DeviceWatch::ScreenLoop() {
  pthread_setname_np(pthread_self(), "console-screen");
  std::uint32_t seen = screen_->ChangeCount();
  while (!stopping_.load()) {
    const std::uint32_t now = screen_->WaitForChange(seen, kScreenWaitSlice);
    if (now == seen || stopping_.load()) continue;
    std::this_thread::sleep_for(kScreenSettle);
    // Read again after the pause so that a burst counts once: woken at 41 with the count at 53
    // after 8 ms, seen becomes 53 and the version rises by one.
    seen = screen_->ChangeCount();
    Bump(&Versions::screen);
  }
}

void DeviceWatch::FileLoop() {
  pthread_setname_np(pthread_self(), "console-files");
  alignas(inotify_event) char buffer[8192];
  auto nextPanel = std::chrono::steady_clock::now();
  while (!stopping_.load()) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int timeout = -1;
    if (listeners_.load() > 0) {
      // Rounded up: a timeout cut to 0 ms would spin until the reading is due.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(nextPanel - std::chrono::steady_clock::now());
      // A reading already overdue gives a negative rest, which poll would take as no timeout at
      // all; 0 makes it return at once.
      timeout = static_cast<int>(std::max<long long>(0, left.count()));
    }
    const int ready = ::poll(fds, 2, timeout);
    if (stopping_.load()) break;
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(wake_, &count, sizeof count);
    }
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      // Events are gathered into flags first, so a file written in many pieces raises its version
      // once per batch.
      bool paper = false, spool = false, log = false, settings = false;
      for (;;) {
        const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        if (n <= 0) break;
        for (char* at = buffer; at < buffer + n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(at);
          const std::string name = event->len > 0 ? event->name : "";
          at += sizeof(inotify_event) + event->len;
          if (name.empty()) continue;
          if (name.ends_with(".png") || name.ends_with(".json")) paper = true;
          if (strcasecmp(name.c_str(), "KSPOOLER.LOG") == 0) log = true;
          // The spool's job files and markers ("17", "17.f") and LastDoc.txt.
          if (strcasecmp(name.c_str(), "LastDoc.txt") == 0 ||
              name.find_first_not_of("0123456789.fF") == std::string::npos)
            spool = true;
          if (strcasecmp(name.c_str(), "CFG.ini") == 0) settings = true;
        }
      }
      if (paper) Bump(&Versions::paper);
      if (spool) Bump(&Versions::spool);
      if (log) Bump(&Versions::log);
      if (settings) Bump(&Versions::settings);
    }
    // File events and wakes also lead here, so the time is checked again. After an idle spell
    // nextPanel lies in the past, which gives a first listener a reading without delay.
    if (listeners_.load() > 0 && std::chrono::steady_clock::now() >= nextPanel) {
      PollPanel();
      nextPanel = std::chrono::steady_clock::now() + kPanelPeriod;
    }
  }
}

}  // namespace device::console
