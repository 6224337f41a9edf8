// Watches a running device for the console: the screen (sleeping on the
// framebuffer's change count), the paper folder and its traces, the spool
// folder and the event log (inotify), and, while someone listens, the
// mechanism's indicators, sensors and buzzer (the panel back door, ten
// times a second). Each kind of change has a version number; readers wait
// for any of them to move.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device/root_layout.h"

namespace ce::gdi {
class ScreenFramebuffer;
}
namespace ce::mech {
struct MechanismState;
}

namespace device::console {

// Sends one line of the panel protocol to the device's mechanism and
// returns its reply line (JSON).
using PanelLink = std::function<std::string(const std::string& request)>;
// A short text that changes whenever what the page shows of the mechanism
// changes (its clock aside), cheaper than the whole state; empty: none, the
// whole state is read and compared.
using PanelKey = std::function<std::string()>;

struct Versions {
  std::uint64_t screen = 0;
  std::uint64_t panel = 0;
  std::uint64_t paper = 0;  // pieces and traces
  std::uint64_t spool = 0;
  std::uint64_t log = 0;
  std::uint64_t settings = 0;  // CFG.ini (the language)
  bool operator==(const Versions&) const = default;
};

class DeviceWatch {
 public:
  DeviceWatch(RootPaths paths, PanelLink panel, PanelKey key = nullptr);
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // Starts the watching threads. False with a reason when the screen or
  // inotify cannot be had.
  bool Start(std::string* error);
  void Stop();
  bool Stopping() const { return stopping_.load(); }

  Versions Current();
  // Waits until the versions differ from `seen`, the deadline passes or the
  // watch stops; returns the versions then.
  Versions WaitForChange(const Versions& seen, std::chrono::steady_clock::time_point deadline);

  // A listener (an event stream) keeps the mechanism polled while it lives.
  void AddListener();
  void RemoveListener();

  // The mechanism's state as the panel back door last gave it ("{}" before
  // the first reading); read now when nobody listens.
  std::string PanelState();
  // The screen as a PNG, encoded once per change and shared; its change
  // count in *count.
  std::shared_ptr<const std::string> ScreenPng(std::uint32_t* count);

  const RootPaths& paths() const { return paths_; }
  const PanelLink& panel() const { return panel_; }

 private:
  void ScreenLoop();
  void FileLoop();
  void PollPanel();
  void Bump(std::uint64_t Versions::*which);
  void Wake();

  RootPaths paths_;
  PanelLink panel_;
  PanelKey key_;
  std::mutex pollMutex_;  // one reading of the mechanism at a time
  std::string lastKey_;
  std::shared_ptr<ce::gdi::ScreenFramebuffer> screen_;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> listeners_ = 0;
  int inotify_ = -1;
  int wake_ = -1;  // eventfd: stop
  std::thread screenThread_;
  std::thread fileThread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  Versions versions_;
  std::string panelState_ = "{}";
  std::string panelKey_;  // the state without its clock, to see a change

  std::mutex pngMutex_;
  std::uint32_t pngCount_ = 0;
  std::shared_ptr<const std::string> png_;
};

// The key of a mechanism state: indicators, sensors, cutter, motor,
// pulse, buzzer and paper counts (the simulated clock left out).
std::string PanelKeyOf(const ce::mech::MechanismState& state);

// Encodes 0x00RRGGBB pixels (`stride` per row) as an RGB PNG; "" on failure.
std::string EncodeScreenPng(const std::uint32_t* pixels, int width, int height, int stride);

}  // namespace device::console
