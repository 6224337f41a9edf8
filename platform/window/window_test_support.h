// Helpers of the window manager's tests: one device per test process (a
// temporary device root with its broker, started as ploven-device starts
// it), peer processes of that device, and bounded waits for conditions.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel/device_root.h"
#include "platform/kernel/testing/temp_device_root.h"
#include "platform/window/window.h"
#include "platform/window/window_broker.h"

extern char** environ;

namespace ce::testing {

// Generous: the machine is shared and the suite runs in parallel.
inline constexpr auto kPatience = std::chrono::seconds(20);

inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = kPatience) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// The device of this test process: made on first use, kept to the end.
class TestDevice {
 public:
  static TestDevice& Get() {
    static TestDevice* device = new TestDevice;
    return *device;
  }
  const std::string& Root() const { return root_.Path(); }
  std::string RunFolder() const { return root_.Path() + "/run"; }
  std::string ObjectStore() const { return root_.ObjectStore(); }
  host::WindowBroker& Broker() { return *broker_; }

 private:
  TestDevice() {
    auto started = host::WindowBroker::Start(RunFolder());
    if (!started.broker) ADD_FAILURE() << "broker: " << started.error;
    broker_ = std::move(started.broker);
  }
  TempDeviceRoot root_;
  std::unique_ptr<host::WindowBroker> broker_;
};

// A window_test_peer process of the test device; killed when it goes.
class Peer {
 public:
  // `root`: the device root the peer belongs to (default: the test device).
  explicit Peer(const std::string& title, bool hang = false, const std::string& root = {}) : title_(title) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      if (std::string(*e).rfind("PLOVEN_ROOT=", 0) != 0) env.emplace_back(*e);
    }
    env.push_back("PLOVEN_ROOT=" + (root.empty() ? TestDevice::Get().Root() : root));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = WINDOW_TEST_PEER;
    std::string mode = hang ? "hang" : "pump";
    std::vector<char*> argv{program.data(), title_.data(), mode.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~Peer() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The peer's window, once it exists.
  HWND Window() {
    HWND found = nullptr;
    std::u16string title(title_.begin(), title_.end());
    WaitFor([&] { return (found = FindWindowW(u"PEER", title.c_str())) != nullptr; });
    return found;
  }
  pid_t pid() const { return pid_; }
  void Kill() {
    ::kill(pid_, SIGKILL);
    Reap();
  }
  int Reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }

 private:
  std::string title_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Messages the peer answers (see window_test_peer.cpp).
inline constexpr UINT kTwiceAndOne = WM_USER + 1;
inline constexpr UINT kAskBack = WM_USER + 2;
inline constexpr UINT kAsked = WM_USER + 3;
inline constexpr UINT kRecord = WM_USER + 4;
inline constexpr UINT kRecordCount = WM_USER + 5;
inline constexpr UINT kRecordAt = WM_USER + 6;
inline constexpr UINT kDeviceChanges = WM_USER + 7;
inline constexpr UINT kDie = WM_USER + 10;

}  // namespace ce::testing
