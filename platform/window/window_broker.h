// The owner of the window state of one device.
//
// ploven-device starts one broker per device; its thread listens on
// "broker.sock" in the run folder for the processes of the device, keeps the
// windows and their z-order (WindowTable), routes posted and sent messages
// between processes, drops the windows of a process whose connection closes
// (exit, crash, kill), owns the shell's windows ("DesktopExplorerWindow",
// "HHTaskBar", "MS_SIPBUTTON") and sends WM_DEVICECHANGE to every top-level
// window when the object store's "Hard Disk" folder appears, goes away or
// changes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/ce_types.h"

namespace ce::host {

// A window as the broker sees it (for status commands and tests).
struct BrokerWindowInfo {
  std::uint32_t handle = 0;
  std::uint32_t parent = 0;
  std::uint32_t ownerPid = 0;  // 0: the shell (the broker itself)
  std::u16string className;
  std::u16string title;
  bool visible = false;
  bool enabled = false;
  RECT rect{};
};

class WindowBroker {
 public:
  struct Started;

  // Takes the device's broker lock ("broker.lock" in the run folder, which is
  // created when missing), binds the socket and starts the broker thread.
  // The object store is the folder "objstore" beside the run folder unless
  // given. Fails when another broker serves the device or the socket cannot
  // be made; `error` of the result says why.
  static Started Start(const std::string& runFolder, const std::string& objectStoreFolder = {});

  WindowBroker(const WindowBroker&) = delete;
  WindowBroker& operator=(const WindowBroker&) = delete;
  ~WindowBroker();

  // Closes every connection, stops the thread and removes the socket. The
  // processes' window calls fail from then on.
  void Stop();

  const std::string& socketPath() const;
  // A copy of the window list in z-order (top-level windows front first,
  // each followed by its children).
  std::vector<BrokerWindowInfo> Windows() const;

  struct State;

 private:
  explicit WindowBroker(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

struct WindowBroker::Started {
  std::unique_ptr<WindowBroker> broker;  // null when the start failed
  std::string error;
};

}  // namespace ce::host
