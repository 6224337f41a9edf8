// The broker's record of every window of the device: handles, names,
// styles, positions, the parent tree and the z-order.
//
// Only the broker thread touches a WindowTable; it knows nothing of sockets.
// Owner 0 marks the shell's windows, which belong to the broker itself.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/ce_types.h"

namespace ce::broker {

struct WindowRecord {
  std::uint32_t handle = 0;
  std::uint32_t owner = 0;  // connection of the owning process; 0 = shell
  std::uint32_t ownerPid = 0;
  std::u16string className;
  std::u16string title;
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  RECT rect{};
  std::uint32_t parent = 0;  // 0: a top-level window
};

// Case-blind equality as the window manager compares names (ASCII and
// Cyrillic letters).
bool NamesEqual(const std::u16string& a, const std::u16string& b);

class WindowTable {
 public:
  // Adds a window; returns its new handle, or 0 when the parent is unknown.
  std::uint32_t Create(WindowRecord record);
  // Removes a window and its children; returns the handles removed.
  std::vector<std::uint32_t> Destroy(std::uint32_t handle);
  // Removes every window of a connection.
  std::vector<std::uint32_t> RemoveOwner(std::uint32_t owner);

  const WindowRecord* Get(std::uint32_t handle) const;
  WindowRecord* Get(std::uint32_t handle);

  // First top-level window in z-order whose names match (nullptr: any).
  std::uint32_t Find(const std::u16string* className, const std::u16string* title) const;
  // GetWindow: GW_HWNDFIRST … GW_CHILD. The desktop's GW_CHILD is the front
  // top-level window.
  std::uint32_t Relative(std::uint32_t handle, std::uint32_t command) const;

  // SetWindowPos. `insertAfter` is the caller's HWND value: 0 top, 1 bottom,
  // -1 topmost, -2 no longer topmost, else a sibling to go behind.
  bool SetPos(std::uint32_t handle, std::int64_t insertAfter, int x, int y, int cx, int cy,
              std::uint32_t flags);
  bool SetVisible(std::uint32_t handle, bool visible, bool* wasVisible);
  bool SetEnabled(std::uint32_t handle, bool enabled, bool* wasEnabled);
  // Visible when the window and every parent carry WS_VISIBLE.
  bool IsVisible(std::uint32_t handle) const;
  // Brings a top-level window to the front of its band.
  void BringToFront(std::uint32_t handle);
  // The front visible, enabled top-level window of a process (not the shell).
  std::uint32_t Foreground() const;

  void SetDesktop(std::uint32_t handle) { desktop_ = handle; }
  std::uint32_t desktop() const { return desktop_; }

  // Top-level windows front first, each followed by its children.
  std::vector<const WindowRecord*> InZOrder() const;
  // Top-level windows, front first.
  const std::vector<std::uint32_t>& TopLevel() const;

 private:
  std::vector<std::uint32_t>& SiblingsOf(std::uint32_t handle);
  void Unlink(std::uint32_t handle);
  void InsertInBand(std::uint32_t handle);
  void CollectTree(std::uint32_t handle, std::vector<std::uint32_t>& out) const;

  std::unordered_map<std::uint32_t, WindowRecord> windows_;
  // Children of each window (key 0: the top-level windows), front first.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children_;
  std::uint32_t next_ = 0x10000;
  std::uint32_t desktop_ = 0;
};

}  // namespace ce::broker
