/*
 * Keeps window records in one map by handle and the z-order in a second map of sibling lists,
 * front first, keyed by parent. A record's parent field picks the list it stands in, so the two
 * maps change together: creation stores the record before linking it, and destruction unlinks
 * before erasing. A z-order change takes the handle out with Unlink and puts it back, usually
 * through InsertInBand, which reads the topmost bit. Searches, walks and the foreground choice
 * read the same lists.
 */
#include "platform/window/broker_window_table.h"

#include <algorithm>

#include "platform/window/window_constants.h"
#include "platform/window/window_names.h"

namespace ce::broker {

namespace {

bool IsTopmost(const WindowRecord& w) { return (w.exStyle & WS_EX_TOPMOST) != 0; }

}  // namespace

bool NamesEqual(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (window::FoldNameChar(a[i]) != window::FoldNameChar(b[i])) return false;
  }
  return true;
}

// The record must still be in windows_, as at() throws otherwise; a missing sibling list is
// created empty.
std::vector<std::uint32_t>& WindowTable::SiblingsOf(std::uint32_t handle) {
  return children_[windows_.at(handle).parent];
}

std::uint32_t WindowTable::Create(WindowRecord record) {
  if (record.parent != 0 && !windows_.count(record.parent)) return 0;
  while (next_ == 0 || next_ == 0xFFFF || windows_.count(next_)) next_ += 4;
  record.handle = next_;
  // Stepping on at once keeps a destroyed window's handle from going to the next window: 0x10000
  // is followed by 0x10004.
  next_ += 4;
  std::uint32_t handle = record.handle;
  windows_.emplace(handle, std::move(record));
  InsertInBand(handle);
  return handle;
}

// Expects a handle that is in no list yet, or it would stand there twice. A topmost window goes to
// the very front, any other before the first normal one: adding normal C to [T, A, B], with T
// topmost, gives [T, C, A, B]. Without normal siblings it lands at the end.
void WindowTable::InsertInBand(std::uint32_t handle) {
  auto& siblings = SiblingsOf(handle);
  if (IsTopmost(windows_.at(handle))) {
    siblings.insert(siblings.begin(), handle);
    return;
  }
  auto firstNormal = std::find_if(siblings.begin(), siblings.end(),
                                  [this](std::uint32_t h) { return !IsTopmost(windows_.at(h)); });
  siblings.insert(firstNormal, handle);
}

void WindowTable::Unlink(std::uint32_t handle) {
  auto& siblings = SiblingsOf(handle);
  siblings.erase(std::remove(siblings.begin(), siblings.end(), handle), siblings.end());
}

// Depth first, a parent before its children, so the handle asked for is the first entry.
void WindowTable::CollectTree(std::uint32_t handle, std::vector<std::uint32_t>& out) const {
  out.push_back(handle);
  auto kids = children_.find(handle);
  if (kids == children_.end()) return;
  for (std::uint32_t child : kids->second) CollectTree(child, out);
}

std::vector<std::uint32_t> WindowTable::Destroy(std::uint32_t handle) {
  std::vector<std::uint32_t> removed;
  if (!windows_.count(handle)) return removed;
  CollectTree(handle, removed);
  // Needs the record to find the sibling list, so it runs before the erasing. Descendants need no
  // unlinking: their lists are keyed by removed parents and go with them.
  Unlink(handle);
  for (std::uint32_t h : removed) {
    children_.erase(h);
    windows_.erase(h);
    if (h == desktop_) desktop_ = 0;
  }
  return removed;
}

// The search starts afresh after each Destroy, because that call may erase several entries and
// invalidate the iterator. Descendants go along even when another connection owns them.
std::vector<std::uint32_t> WindowTable::RemoveOwner(std::uint32_t owner) {
  std::vector<std::uint32_t> removed;
  for (;;) {
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [owner](const auto& entry) { return entry.second.owner == owner; });
    if (it == windows_.end()) break;
    for (std::uint32_t h : Destroy(it->first)) removed.push_back(h);
  }
  return removed;
}

const WindowRecord* WindowTable::Get(std::uint32_t handle) const {
  auto it = windows_.find(handle);
  return it == windows_.end() ? nullptr : &it->second;
}

WindowRecord* WindowTable::Get(std::uint32_t handle) {
  auto it = windows_.find(handle);
  return it == windows_.end() ? nullptr : &it->second;
}

std::uint32_t WindowTable::Find(const std::u16string* className, const std::u16string* title) const {
  for (std::uint32_t h : TopLevel()) {
    const WindowRecord& w = windows_.at(h);
    if (className && !NamesEqual(*className, w.className)) continue;
    if (title && !NamesEqual(*title, w.title)) continue;
    return h;
  }
  return 0;
}

std::uint32_t WindowTable::Relative(std::uint32_t handle, std::uint32_t command) const {
  const WindowRecord* w = Get(handle);
  if (!w) return 0;
  auto listOf = [this](std::uint32_t parent) -> const std::vector<std::uint32_t>* {
    auto it = children_.find(parent);
    return it == children_.end() ? nullptr : &it->second;
  };
  if (command == GW_CHILD) {
    // Top-level windows are listed under key 0, not under the desktop's handle, so the desktop
    // itself is among its own children here.
    const auto* kids = listOf(handle == desktop_ ? 0 : handle);
    if (handle == desktop_ && kids) return kids->empty() ? 0 : kids->front();
    return kids && !kids->empty() ? kids->front() : 0;
  }
  // The record's owner is a connection, not a window, so there is no handle to give.
  if (command == GW_OWNER) return 0;
  const auto* siblings = listOf(w->parent);
  if (!siblings || siblings->empty()) return 0;
  auto at = std::find(siblings->begin(), siblings->end(), handle);
  switch (command) {
    case GW_HWNDFIRST:
      return siblings->front();
    case GW_HWNDLAST:
      return siblings->back();
    case GW_HWNDNEXT:
      return (at == siblings->end() || at + 1 == siblings->end()) ? 0 : *(at + 1);
    case GW_HWNDPREV:
      return (at == siblings->end() || at == siblings->begin()) ? 0 : *(at - 1);
    default:
      return 0;
  }
}

bool WindowTable::SetPos(std::uint32_t handle, std::int64_t insertAfter, int x, int y, int cx, int cy,
                         std::uint32_t flags) {
  WindowRecord* w = Get(handle);
  if (!w) return false;
  // Moving keeps width and height and comes before sizing, which measures from the new corner.
  // Negative sizes count as 0.
  if (!(flags & SWP_NOMOVE)) {
    LONG width = w->rect.right - w->rect.left;
    LONG height = w->rect.bottom - w->rect.top;
    w->rect = RECT{x, y, x + width, y + height};
  }
  if (!(flags & SWP_NOSIZE)) {
    w->rect.right = w->rect.left + std::max(cx, 0);
    w->rect.bottom = w->rect.top + std::max(cy, 0);
  }
  if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
  if (flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
  // Leaves before the topmost bit is touched, so -1 and -2 have no effect with this flag.
  if (flags & SWP_NOZORDER) return true;

  // The bit has to be settled before InsertInBand reads it to choose the band.
  if (insertAfter == -1) {
    w->exStyle |= WS_EX_TOPMOST;
  } else if (insertAfter == -2) {
    w->exStyle &= ~WS_EX_TOPMOST;
  }
  Unlink(handle);
  auto& siblings = SiblingsOf(handle);
  if (insertAfter == 1) {
    // At the bottom the window stands behind normal ones, so it can't stay topmost.
    w->exStyle &= ~WS_EX_TOPMOST;
    siblings.push_back(handle);
  } else if (insertAfter == 0 || insertAfter == -1 || insertAfter == -2) {
    InsertInBand(handle);
  } else {
    // The handle is already unlinked, so naming the window itself, or one with another parent,
    // finds nothing and falls back to the front of its band.
    auto after = std::find(siblings.begin(), siblings.end(), static_cast<std::uint32_t>(insertAfter));
    if (after == siblings.end()) {
      InsertInBand(handle);
    } else {
      siblings.insert(after + 1, handle);
    }
  }
  return true;
}

bool WindowTable::SetVisible(std::uint32_t handle, bool visible, bool* wasVisible) {
  WindowRecord* w = Get(handle);
  if (!w) return false;
  if (wasVisible) *wasVisible = (w->style & WS_VISIBLE) != 0;
  w->style = visible ? (w->style | WS_VISIBLE) : (w->style & ~WS_VISIBLE);
  return true;
}

bool WindowTable::SetEnabled(std::uint32_t handle, bool enabled, bool* wasEnabled) {
  WindowRecord* w = Get(handle);
  if (!w) return false;
  // The style bit means disabled, so the reported state is its inverse, read before the change.
  if (wasEnabled) *wasEnabled = (w->style & WS_DISABLED) == 0;
  w->style = enabled ? (w->style & ~WS_DISABLED) : (w->style | WS_DISABLED);
  return true;
}

// Climbs from the window to its top-level ancestor and stops at the first hidden one; an unknown
// handle counts as not visible.
bool WindowTable::IsVisible(std::uint32_t handle) const {
  for (const WindowRecord* w = Get(handle); w; w = w->parent ? Get(w->parent) : nullptr) {
    if (!(w->style & WS_VISIBLE)) return false;
    if (w->parent == 0) return true;
  }
  return false;
}

void WindowTable::BringToFront(std::uint32_t handle) {
  if (!windows_.count(handle)) return;
  Unlink(handle);
  InsertInBand(handle);
}

std::uint32_t WindowTable::Foreground() const {
  for (std::uint32_t h : TopLevel()) {
    const WindowRecord& w = windows_.at(h);
    if (w.owner != 0 && (w.style & WS_VISIBLE) && !(w.style & WS_DISABLED)) return h;
  }
  return 0;
}

// The reference is to the live list, so creating, destroying or reordering top-level windows while
// iterating over it invalidates the iterators. The static empty vector serves a table without any
// such windows.
const std::vector<std::uint32_t>& WindowTable::TopLevel() const {
  static const std::vector<std::uint32_t> none;
  auto it = children_.find(0);
  return it == children_.end() ? none : it->second;
}

std::vector<const WindowRecord*> WindowTable::InZOrder() const {
  std::vector<std::uint32_t> handles;
  for (std::uint32_t h : TopLevel()) CollectTree(h, handles);
  std::vector<const WindowRecord*> out;
  out.reserve(handles.size());
  for (std::uint32_t h : handles) out.push_back(&windows_.at(h));
  return out;
}

}  // namespace ce::broker
