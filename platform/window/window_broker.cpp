/*
 * One thread polls the wake pipe, the listening socket, the disk watch and the client connections,
 * and turns request frames into changes of one window table or into frames for other processes.
 * Start locks, binds and creates the shell's windows before that thread exists; Stop wakes and
 * joins it before closing descriptors. Outgoing frames are sent at once or wait in the
 * connection's outbox until its socket is writable. A message sent to another process is parked
 * under a token until the target answers or disconnects. Errors on a connection just mark it dead;
 * the loop closes it at the end of a round.
 */
#include "platform/window/window_broker.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/screen_geometry.h"
#include "platform/kernel/kernel.h"
#include "platform/window/broker_window_table.h"
#include "platform/window/broker_wire.h"
#include "platform/window/hard_disk_watch.h"
#include "platform/window/window_constants.h"

namespace ce::host {

using broker::WindowRecord;
using broker::WindowTable;
using wire::Kind;
using wire::Reader;
using wire::Status;
using wire::Writer;

namespace {

// A process that stops reading (stopped, hung) gets at most this many
// frames queued; later ones are dropped so that the broker never blocks.
constexpr std::size_t kMaxOutbox = 4096;
constexpr int kTaskBarHeight = 26;
constexpr char16_t kMessageBoxClass[] = u"Dialog";

// One client process. The id is its key in the connection map and the owner of its windows in the
// table; pid and program stay empty until Hello arrives.
struct Connection {
  std::uint32_t id = 0;
  int fd = -1;
  std::uint32_t pid = 0;
  std::u16string program;
  // Whole frames, oldest first. While one waits here, new frames must queue behind it to keep
  // their order.
  std::deque<std::vector<std::uint8_t>> outbox;
  // Set on a socket error or end of stream. Enqueue skips a dead connection, and Run closes it
  // once nobody holds a reference to it.
  bool dead = false;
  // Limits the log to one warning per stall; Flush clears it when the queue has emptied.
  bool dropWarned = false;
};

// A message sent to a window of a process, waiting for its answer.
struct PendingSend {
  std::uint32_t origin = 0;   // connection that sent it
  std::uint32_t request = 0;  // its request number
  std::uint32_t target = 0;   // connection that handles it
};

// Reads errno, so call it right after the failed call. In fail(ErrnoText(...)) the text is built
// before fail closes descriptors, which could change errno.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

struct WindowBroker::State {
  std::string runFolder;
  std::string socketPath;
  int lockFd = -1;
  int listenFd = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  std::unique_ptr<HardDiskWatch> hardDisk;
  std::thread thread;
  bool stopped = false;

  mutable std::mutex tableMutex;  // the table is read by Windows() from other threads
  WindowTable table;
  // This map and pendingSends have no lock: the broker thread alone uses them while it runs, and
  // Stop touches the connections after joining it.
  std::map<std::uint32_t, Connection> connections;
  std::map<std::uint32_t, PendingSend> pendingSends;
  // Starts at 1 because owner 0 stands for the shell's windows.
  std::uint32_t nextConnection = 1;
  // Starts at 1 because token 0 marks a delivery that nobody waits for.
  std::uint32_t nextToken = 1;

  void Run();
  void Accept();
  void ReadFrom(Connection& connection);
  void Handle(Connection& connection, Reader& in);
  void Close(std::uint32_t id);
  void Flush(Connection& connection);
  void SendTo(std::uint32_t connectionId, const Writer& frame);
  void Enqueue(std::uint32_t connectionId, std::vector<std::uint8_t> bytes);
  void Reply(Connection& connection, std::uint32_t request, const Writer& body);
  void DeliverPost(std::uint32_t handle, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam);
  void DeliverNotify(std::uint32_t handle, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam);
  std::uint32_t FindByName(const std::u16string& name) const;
  void CreateShellWindows();
  void BroadcastDeviceChange(WPARAM event);
};

namespace {

// Starts a reply body with its status; callers append results after it, and Reply fills in the
// request number.
Writer Answer(Status status) {
  Writer w(Kind::Reply, 0);
  w.U32(static_cast<std::uint32_t>(status));
  return w;
}

}  // namespace

// Runs before the broker thread starts, so it takes no lock. The records get no owner here; the
// delivery code treats owner 0 as the shell and sends such windows nothing.
void WindowBroker::State::CreateShellWindows() {
  auto shell = [this](const char16_t* cls, const char16_t* title, std::uint32_t exStyle, RECT rect) {
    WindowRecord r;
    r.className = cls;
    r.title = title;
    r.style = WS_VISIBLE | WS_POPUP;
    r.exStyle = exStyle;
    r.rect = rect;
    return table.Create(std::move(r));
  };
  const LONG w = kScreenWidth;
  const LONG h = kScreenHeight;
  // The desktop ends where the task bar begins: on a screen 320 high it covers rows 0 to 294 and
  // the bar 294 to 320.
  std::uint32_t desktop = shell(u"DesktopExplorerWindow", u"Desktop", 0, RECT{0, 0, w, h - kTaskBarHeight});
  table.SetDesktop(desktop);
  shell(u"HHTaskBar", u"HHTaskBar", WS_EX_TOPMOST, RECT{0, h - kTaskBarHeight, w, h});
  shell(u"MS_SIPBUTTON", u"MS_SIPBUTTON", WS_EX_TOPMOST, RECT{w - 30, h - kTaskBarHeight, w, h});
}

void WindowBroker::State::SendTo(std::uint32_t connectionId, const Writer& frame) {
  Enqueue(connectionId, frame.Bytes());
}

// Sends directly if nothing is queued, otherwise appends. A frame for an unknown or dead
// connection is dropped silently, so callers need not check the target.
void WindowBroker::State::Enqueue(std::uint32_t connectionId, std::vector<std::uint8_t> bytes) {
  auto it = connections.find(connectionId);
  if (it == connections.end() || it->second.dead) return;
  Connection& c = it->second;
  if (c.outbox.empty()) {
    // A SOCK_SEQPACKET socket takes a frame whole or not at all, so no partial frame needs
    // tracking. MSG_NOSIGNAL turns a vanished reader into an error instead of a SIGPIPE that would
    // end the process.
    ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(bytes.size())) return;
    // A full socket buffer or an interruption falls through to the queue. Other errors mark the
    // connection dead but do not close it here, since callers such as Handle still hold a
    // reference to it.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      c.dead = true;
      return;
    }
  }
  // At the limit the new frame is the one dropped; the 4096 already queued keep their order.
  if (c.outbox.size() >= kMaxOutbox) {
    if (!c.dropWarned) {
      NKDbgPrintfW(u"WND: process %u does not read its messages; dropping them\r\n", c.pid);
      c.dropWarned = true;
    }
    return;
  }
  c.outbox.push_back(std::move(bytes));
}

// Called when poll reports the socket writable. A frame leaves the queue after its send succeeded,
// so a full buffer keeps it at the front for the next round.
void WindowBroker::State::Flush(Connection& c) {
  while (!c.outbox.empty()) {
    const auto& bytes = c.outbox.front();
    ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n < 0) {
      c.dead = true;
      return;
    }
    c.outbox.pop_front();
  }
  c.dropWarned = false;
}

void WindowBroker::State::Reply(Connection& connection, std::uint32_t request, const Writer& body) {
  // Answers are built with request 0; the number is patched in here.
  std::vector<std::uint8_t> bytes = body.Bytes();
  // Bytes 4 to 7 of a frame hold the request number, lowest byte first: request 0x01020304 is
  // stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<std::uint8_t>(request >> (8 * i));
  Enqueue(connection.id, std::move(bytes));
}

// Reads the table, so the caller must hold tableMutex; the same goes for DeliverNotify and
// BroadcastDeviceChange.
void WindowBroker::State::DeliverPost(std::uint32_t handle, std::uint32_t message, std::uint64_t wParam,
                                      std::int64_t lParam) {
  const WindowRecord* w = table.Get(handle);
  if (!w || w->owner == 0) return;  // the shell's windows ignore posted messages
  Writer frame(Kind::DeliverPost, 0);
  frame.U32(handle).U32(message).U64(wParam).I64(lParam);
  SendTo(w->owner, frame);
}

void WindowBroker::State::DeliverNotify(std::uint32_t handle, std::uint32_t message, std::uint64_t wParam,
                                        std::int64_t lParam) {
  const WindowRecord* w = table.Get(handle);
  if (!w || w->owner == 0) return;
  Writer frame(Kind::DeliverSend, 0);
  // The leading 0 is the token. Real tokens start at 1, so a SendDone that comes back for this one
  // matches no pending send and is ignored.
  frame.U32(0).U32(handle).U32(message).U64(wParam).I64(lParam);
  SendTo(w->owner, frame);
}

// A title match wins over a class match: with one window titled X and another of class X, the
// titled one is returned. 0 means neither exists.
std::uint32_t WindowBroker::State::FindByName(const std::u16string& name) const {
  std::uint32_t h = table.Find(nullptr, &name);
  return h ? h : table.Find(&name, nullptr);
}

void WindowBroker::State::BroadcastDeviceChange(WPARAM event) {
  std::vector<std::uint32_t> targets = table.TopLevel();
  for (std::uint32_t h : targets) DeliverNotify(h, WM_DEVICECHANGE, event, 0);
}

// Holds the table lock for the whole request; the helpers called from here must not take it again.
// Each case reads its fields in frame order and checks in.ok() before it uses the table. Requests
// are answered before returning, except a Send to a process's window, which SendDone or Close
// answers later, and SendDone itself, which gets no answer.
void WindowBroker::State::Handle(Connection& c, Reader& in) {
  std::lock_guard lock(tableMutex);
  const std::uint32_t request = in.request();
  auto bad = [&] { Reply(c, request, Answer(Status::BadRequest)); };
  switch (in.kind()) {
    case Kind::Hello: {
      // Create copies this pid into each new window, so Hello has to come first.
      c.pid = in.U32();
      c.program = in.Text();
      if (!in.ok()) return bad();
      Reply(c, request, Answer(Status::Ok));
      return;
    }
    case Kind::Create: {
      WindowRecord r;
      // The owner comes from the connection, not from the frame; Destroy's check and the cleanup
      // in Close rest on it.
      r.owner = c.id;
      r.ownerPid = c.pid;
      r.className = in.Text();
      r.title = in.Text();
      r.style = in.U32();
      r.exStyle = in.U32();
      r.rect.left = in.I32();
      r.rect.top = in.I32();
      // The frame carries a width and a height while the record keeps edges: left 10 and width 100
      // give right 110.
      r.rect.right = r.rect.left + in.I32();
      r.rect.bottom = r.rect.top + in.I32();
      r.parent = in.U32();
      if (!in.ok()) return bad();
      std::uint32_t h = table.Create(std::move(r));
      Writer a = Answer(h ? Status::Ok : Status::NoWindow);
      a.U32(h);
      Reply(c, request, a);
      return;
    }
    case Kind::Destroy: {
      std::uint32_t h = in.U32();
      if (!in.ok()) return bad();
      const WindowRecord* w = table.Get(h);
      // A window of another connection is answered like a missing one, so a process can destroy
      // just its own.
      if (!w || w->owner != c.id) return Reply(c, request, Answer(Status::NoWindow));
      table.Destroy(h);
      Reply(c, request, Answer(Status::Ok));
      return;
    }
    case Kind::SetVisible:
    case Kind::SetEnabled: {
      std::uint32_t h = in.U32();
      bool flag = in.U32() != 0;
      if (!in.ok()) return bad();
      // Stays false for an unknown handle, so the reply has the same layout whether or not the
      // window exists.
      bool previous = false;
      bool done = in.kind() == Kind::SetVisible ? table.SetVisible(h, flag, &previous)
                                                : table.SetEnabled(h, flag, &previous);
      Writer a = Answer(done ? Status::Ok : Status::NoWindow);
      a.U32(previous ? 1 : 0);
      Reply(c, request, a);
      return;
    }
    case Kind::SetPos: {
      std::uint32_t h = in.U32();
      std::int64_t after = in.I64();
      int x = in.I32(), y = in.I32(), cx = in.I32(), cy = in.I32();
      std::uint32_t flags = in.U32();
      if (!in.ok()) return bad();
      Reply(c, request, Answer(table.SetPos(h, after, x, y, cx, cy, flags) ? Status::Ok : Status::NoWindow));
      return;
    }
    case Kind::SetText: {
      std::uint32_t h = in.U32();
      std::u16string text = in.Text();
      if (!in.ok()) return bad();
      WindowRecord* w = table.Get(h);
      if (w) w->title = text;
      Reply(c, request, Answer(w ? Status::Ok : Status::NoWindow));
      return;
    }
    case Kind::Query: {
      std::uint32_t h = in.U32();
      if (!in.ok()) return bad();
      const WindowRecord* w = table.Get(h);
      if (!w) return Reply(c, request, Answer(Status::NoWindow));
      Writer a = Answer(Status::Ok);
      a.Text(w->className).Text(w->title).U32(w->style).U32(w->exStyle);
      a.I32(w->rect.left).I32(w->rect.top).I32(w->rect.right).I32(w->rect.bottom);
      // The third value depends on who asks: it is 1 just for the connection that owns the window.
      a.U32(w->parent).U32(w->ownerPid).U32(w->owner == c.id ? 1 : 0).U32(table.IsVisible(h) ? 1 : 0);
      Reply(c, request, a);
      return;
    }
    case Kind::Find: {
      bool hasClass = in.U32() != 0;
      std::u16string cls = in.Text();
      bool hasTitle = in.U32() != 0;
      std::u16string title = in.Text();
      if (!in.ok()) return bad();
      // The flags keep a name that was not given apart from an empty one; the former is passed as
      // null and does not filter.
      std::uint32_t h = table.Find(hasClass ? &cls : nullptr, hasTitle ? &title : nullptr);
      Writer a = Answer(h ? Status::Ok : Status::NotFound);
      a.U32(h);
      Reply(c, request, a);
      return;
    }
    case Kind::Relative: {
      std::uint32_t h = in.U32();
      std::uint32_t command = in.U32();
      if (!in.ok()) return bad();
      if (!table.Get(h)) return Reply(c, request, Answer(Status::NoWindow));
      Writer a = Answer(Status::Ok);
      a.U32(table.Relative(h, command));
      Reply(c, request, a);
      return;
    }
    case Kind::Foreground: {
      Writer a = Answer(Status::Ok);
      a.U32(table.Foreground());
      Reply(c, request, a);
      return;
    }
    case Kind::Activate: {
      std::uint32_t h = in.U32();
      if (!in.ok()) return bad();
      const WindowRecord* w = table.Get(h);
      // A child window is not raised, but the reply is still Ok because the handle exists.
      if (w && w->parent == 0) table.BringToFront(h);
      Reply(c, request, Answer(w ? Status::Ok : Status::NoWindow));
      return;
    }
    case Kind::Post: {
      std::uint32_t h = in.U32();
      std::uint32_t message = in.U32();
      std::uint64_t wParam = in.U64();
      std::int64_t lParam = in.I64();
      if (!in.ok()) return bad();
      // 0xFFFF is HWND_BROADCAST: the message goes to the top-level windows, and the sender gets a
      // single Ok however many received it.
      if (h == 0xFFFF) {
        std::vector<std::uint32_t> targets = table.TopLevel();
        for (std::uint32_t t : targets) DeliverPost(t, message, wParam, lParam);
        return Reply(c, request, Answer(Status::Ok));
      }
      if (!table.Get(h)) return Reply(c, request, Answer(Status::NoWindow));
      DeliverPost(h, message, wParam, lParam);
      // Ok says that the window exists, not that its process has read the message.
      Reply(c, request, Answer(Status::Ok));
      return;
    }
    case Kind::Send: {
      std::uint32_t h = in.U32();
      std::uint32_t message = in.U32();
      std::uint64_t wParam = in.U64();
      std::int64_t lParam = in.I64();
      if (!in.ok()) return bad();
      const WindowRecord* w = table.Get(h);
      if (!w) return Reply(c, request, Answer(Status::NoWindow));
      if (w->owner == 0) {
        // The shell's windows answer everything with the default result.
        Writer a = Answer(Status::Ok);
        a.I64(0);
        return Reply(c, request, a);
      }
      // Request numbers belong to one connection, so two processes may both use 7; the token is
      // the broker's own number for the pair. After 0xFFFFFFFF it wraps to 1, skipping the
      // reserved 0.
      std::uint32_t token = nextToken++;
      if (nextToken == 0) nextToken = 1;
      // No reply goes out here. The sender waits until the target's SendDone, or until Close finds
      // the target gone.
      pendingSends[token] = PendingSend{c.id, request, w->owner};
      Writer frame(Kind::DeliverSend, 0);
      frame.U32(token).U32(h).U32(message).U64(wParam).I64(lParam);
      SendTo(w->owner, frame);
      return;
    }
    case Kind::SendDone: {
      std::uint32_t token = in.U32();
      std::int64_t result = in.I64();
      if (!in.ok()) return;
      auto it = pendingSends.find(token);
      // Accepts an answer just from the connection that was given the message; unknown tokens, 0
      // among them, are ignored.
      if (it == pendingSends.end() || it->second.target != c.id) return;
      // Copied because the erase below destroys the entry.
      PendingSend p = it->second;
      pendingSends.erase(it);
      auto origin = connections.find(p.origin);
      if (origin == connections.end()) return;
      Writer a = Answer(Status::Ok);
      a.I64(result);
      // The answer goes to the original sender under its own request number, not to the connection
      // that sent this frame.
      Reply(origin->second, p.request, a);
      return;
    }
    case Kind::PostNamed: {
      std::u16string name = in.Text();
      std::uint32_t message = in.U32();
      std::uint64_t wParam = in.U64();
      std::int64_t lParam = in.I64();
      if (!in.ok()) return bad();
      std::uint32_t h = FindByName(name);
      if (h) DeliverPost(h, message, wParam, lParam);
      Writer a = Answer(h ? Status::Ok : Status::NotFound);
      a.U32(h);
      Reply(c, request, a);
      return;
    }
    case Kind::TypeKeys: {
      std::u16string name = in.Text();
      std::uint32_t count = in.U32();
      // A key takes more than one byte, so no valid count exceeds the frame size. The loop below
      // also stops at the first key that cannot be read.
      if (!in.ok() || count > wire::kMaxFrame) return bad();
      std::vector<std::uint32_t> keys;
      // Keeps the low eight bits, the range of a virtual key code: 0x141 becomes 0x41.
      for (std::uint32_t i = 0; i < count && in.ok(); ++i) keys.push_back(in.U32() & 0xFF);
      if (!in.ok()) return bad();
      std::uint32_t h = name.empty() ? table.Foreground() : FindByName(name);
      // Keys go where the device's keyboard goes: while a message box of the
      // named window's process is up, into that box.
      std::uint32_t front = table.Foreground();
      const WindowRecord* target = table.Get(h);
      const WindowRecord* box = table.Get(front);
      if (target && box && front != h && box->owner == target->owner && box->className == kMessageBoxClass)
        h = front;
      if (h) {
        // Each key is pressed and released before the next: keys A and B arrive as A down, A up, B
        // down, B up.
        for (std::uint32_t key : keys) {
          DeliverPost(h, WM_KEYDOWN, key, 0x00000001);
          // Repeat count 1 with bits 30 and 31 set, as a key release carries them. The unsigned
          // literal widens without a sign, so lParam is 3221225473 and not negative.
          DeliverPost(h, WM_KEYUP, key, static_cast<std::int64_t>(0xC0000001u));
        }
      }
      Writer a = Answer(h ? Status::Ok : Status::NotFound);
      // The window that got the keys, which may be the message box instead of the named window.
      a.U32(h);
      Reply(c, request, a);
      return;
    }
    case Kind::List: {
      auto all = table.InZOrder();
      Writer a = Answer(Status::Ok);
      // A record takes at most 236 bytes with its names cut to 48 units.
      const std::size_t room = (wire::kMaxFrame - 64) / 236;
      // When not all fit, the windows at the end of the z-order are left out.
      std::vector<const WindowRecord*> shown(all.begin(), all.begin() + std::min(room, all.size()));
      a.U32(static_cast<std::uint32_t>(shown.size()));
      for (const WindowRecord* w : shown) {
        a.U32(w->handle).U32(w->parent).U32(w->ownerPid);
        a.Text(w->className.substr(0, 48)).Text(w->title.substr(0, 48));
        a.U32(table.IsVisible(w->handle) ? 1 : 0).U32((w->style & WS_DISABLED) ? 0 : 1);
        a.I32(w->rect.left).I32(w->rect.top).I32(w->rect.right).I32(w->rect.bottom);
      }
      Reply(c, request, a);
      return;
    }
    default:
      bad();
      return;
  }
}

// Removes the process's windows, then its connection, then its pending sends. An unknown id does
// nothing. It takes tableMutex itself, so the caller must not hold it.
void WindowBroker::State::Close(std::uint32_t id) {
  auto it = connections.find(id);
  if (it == connections.end()) return;
  std::size_t removed = 0;
  {
    std::lock_guard lock(tableMutex);
    removed = table.RemoveOwner(id).size();
  }
  if (removed) {
    NKDbgPrintfW(u"WND: process %u (%s) left the device; its %u windows are gone\r\n", it->second.pid,
                 it->second.program.c_str(), static_cast<unsigned>(removed));
  }
  ::close(it->second.fd);
  connections.erase(it);
  // Messages waiting on the closed process get the default answer; its own
  // waiting messages are forgotten.
  for (auto p = pendingSends.begin(); p != pendingSends.end();) {
    // Tested before the target, so a process that sent to its own window is forgotten and no
    // answer is tried.
    if (p->second.origin == id) {
      p = pendingSends.erase(p);
    } else if (p->second.target == id) {
      auto origin = connections.find(p->second.origin);
      if (origin != connections.end()) {
        Writer a = Answer(Status::NoWindow);
        a.I64(0);
        // Frees a sender that would otherwise wait forever. A failed reply just marks that sender
        // dead and erases nothing, so the loop's iterator stays valid.
        Reply(origin->second, p->second.request, a);
      }
      p = pendingSends.erase(p);
    } else {
      ++p;
    }
  }
}

void WindowBroker::State::Accept() {
  for (;;) {
    // The listening socket does not block, so the loop empties the backlog and ends on the error
    // for an empty one. Linux does not pass the listener's flags on to accepted sockets, so they
    // are set again here.
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    Connection c;
    c.id = nextConnection++;
    c.fd = fd;
    connections.emplace(c.id, std::move(c));
  }
}

void WindowBroker::State::ReadFrom(Connection& c) {
  std::vector<std::uint8_t> buffer(wire::kMaxFrame);
  // At most 64 frames per call, so that a busy process cannot hold up the others; poll reports
  // what is left in the next round.
  for (int i = 0; i < 64; ++i) {
    // MSG_TRUNC makes recv return the frame's real length even when the buffer is smaller, which
    // lets the check below notice a frame that was cut.
    ssize_t n = ::recv(c.fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      c.dead = true;
      return;
    }
    // The request number fills bytes 4 to 7, so a frame under 8 bytes has none to reply to and is
    // dropped without an answer.
    if (n < 8 || static_cast<std::size_t>(n) > buffer.size()) {
      NKDbgPrintfW(u"WND: bad frame from process %u dropped\r\n", c.pid);
      continue;
    }
    Reader in(buffer.data(), static_cast<std::size_t>(n));
    Handle(c, in);
    // A reply that failed inside Handle may have marked this connection dead.
    if (c.dead) return;
  }
}

// A round waits in poll, serves the ready descriptors, reports disk changes and last closes dead
// connections. It returns when Stop writes to the wake pipe or poll fails.
void WindowBroker::State::Run() {
  std::vector<pollfd> fds;
  std::vector<std::uint32_t> ids;
  for (;;) {
    fds.clear();
    ids.clear();
    fds.push_back({wakeRead, POLLIN, 0});
    fds.push_back({listenFd, POLLIN, 0});
    // poll ignores a negative descriptor, so the entry stays even without a watch, and the
    // connections always begin at index 3.
    fds.push_back({hardDisk->fd(), static_cast<short>(hardDisk->fd() >= 0 ? POLLIN : 0), 0});
    for (auto& [id, c] : connections) {
      short events = POLLIN;
      // Asked for just while frames wait; an idle socket is nearly always writable and would make
      // poll return at once.
      if (!c.outbox.empty()) events |= POLLOUT;
      fds.push_back({c.fd, events, 0});
      ids.push_back(id);
    }
    // The watch's timeout lets its Poll below run even when no descriptor becomes ready.
    int n = ::poll(fds.data(), fds.size(), hardDisk->TimeoutMs());
    if (n < 0 && errno != EINTR) {
      NKDbgPrintfW(u"WND: broker poll failed (%d)\r\n", errno);
      return;
    }
    if (fds[0].revents) return;  // Stop
    if (fds[1].revents & POLLIN) Accept();
    if (fds[2].revents & POLLIN) hardDisk->OnReadable();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto it = connections.find(ids[i]);
      if (it == connections.end()) continue;
      Connection& c = it->second;
      short revents = fds[3 + i].revents;
      if (revents & POLLOUT) Flush(c);
      if (revents & POLLIN) ReadFrom(c);
      // With input still pending, ReadFrom handles the last frames first and meets the end of the
      // stream itself.
      if (revents & (POLLHUP | POLLERR) && !(revents & POLLIN)) c.dead = true;
    }
    switch (hardDisk->Poll()) {
      case HardDiskWatch::Change::Arrived: {
        // The broadcast helpers read the table without locking, so the lock is taken here.
        std::lock_guard lock(tableMutex);
        BroadcastDeviceChange(DBT_DEVICEARRIVAL);
        break;
      }
      case HardDiskWatch::Change::Removed: {
        std::lock_guard lock(tableMutex);
        BroadcastDeviceChange(DBT_DEVICEREMOVECOMPLETE);
        break;
      }
      case HardDiskWatch::Change::None:
        break;
    }
    for (auto it = connections.begin(); it != connections.end();) {
      // Taken before Close, which erases the current entry.
      auto next = std::next(it);
      if (it->second.dead) Close(it->first);
      it = next;
    }
  }
}

// Acquires things in a fixed order: folder, lock, socket, wake pipe, watch, shell windows, thread.
// Each failure up to the pipe goes through fail, and the thread comes last so that it finds the
// state complete.
WindowBroker::Started WindowBroker::Start(const std::string& runFolder,
                                          const std::string& objectStoreFolder) {
  auto state = std::make_unique<State>();
  state->runFolder = runFolder;
  state->socketPath = wire::SocketPath(runFolder);
  // Descriptors not yet opened are still -1 and are skipped. Closing lockFd also gives up the
  // lock.
  auto fail = [&state](std::string error) {
    if (state->listenFd >= 0) ::close(state->listenFd);
    if (state->lockFd >= 0) ::close(state->lockFd);
    if (state->wakeRead >= 0) ::close(state->wakeRead);
    if (state->wakeWrite >= 0) ::close(state->wakeWrite);
    return Started{nullptr, std::move(error)};
  };

  std::error_code ec;
  std::filesystem::create_directories(runFolder, ec);
  if (ec) return fail("cannot create the run folder " + runFolder + ": " + ec.message());

  std::string lockPath = runFolder + "/broker.lock";
  state->lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (state->lockFd < 0) return fail(ErrnoText("cannot open " + lockPath));
  // LOCK_NB reports a running broker at once instead of waiting for it. The kernel drops the lock
  // when its holder exits, so a lock file left by a crash does not block a new start.
  if (::flock(state->lockFd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail("another window broker serves the device at " + runFolder);
    return fail(ErrnoText("cannot lock " + lockPath));
  }
  // Holding the lock, any socket file left is stale.
  ::unlink(state->socketPath.c_str());
  state->listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (state->listenFd < 0) return fail(ErrnoText("cannot make the broker socket"));
  wire::BrokerAddress address(runFolder);
  if (!address.ok()) return fail(ErrnoText("cannot open the run folder " + runFolder));
  if (::bind(state->listenFd, address.get(), address.size()) != 0) {
    return fail(ErrnoText("cannot bind " + state->socketPath));
  }
  // From here on processes can connect; they wait in the backlog until the thread runs and accepts
  // them.
  if (::listen(state->listenFd, 64) != 0) return fail(ErrnoText("cannot listen on " + state->socketPath));
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
    return fail(ErrnoText("cannot make the broker's wake pipe"));
  state->wakeRead = pipeFds[0];
  state->wakeWrite = pipeFds[1];

  std::string store = objectStoreFolder;
  // A run folder of /dev1/run gives /dev1/objstore.
  if (store.empty()) store = std::filesystem::path(runFolder).parent_path().string() + "/objstore";
  state->hardDisk = std::make_unique<HardDiskWatch>(store);
  state->CreateShellWindows();

  // The State stays at the same heap address when its unique_ptr moves into the WindowBroker, and
  // Stop joins the thread before the State is freed, so the raw pointer stays valid.
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->Run(); });
  return Started{std::unique_ptr<WindowBroker>(new WindowBroker(std::move(state))), {}};
}

WindowBroker::WindowBroker(std::unique_ptr<State> state) : state_(std::move(state)) {}

WindowBroker::~WindowBroker() { Stop(); }

// Later calls return early. The flag is a plain bool, so calls must not overlap, and the broker
// thread must not call this because it would join itself.
void WindowBroker::Stop() {
  State& s = *state_;
  if (s.stopped) return;
  s.stopped = true;
  char byte = 1;
  (void)!::write(s.wakeWrite, &byte, 1);
  // Joined before any descriptor is closed, so the thread cannot poll or write to a number already
  // reused.
  if (s.thread.joinable()) s.thread.join();
  // The lock goes last: the socket file is unlinked while it is still held, so a new broker's
  // socket cannot be removed by mistake.
  for (auto& [id, c] : s.connections) ::close(c.fd);
  s.connections.clear();
  ::unlink(s.socketPath.c_str());
  ::close(s.listenFd);
  ::close(s.wakeRead);
  ::close(s.wakeWrite);
  ::close(s.lockFd);
}

const std::string& WindowBroker::socketPath() const { return state_->socketPath; }

std::vector<BrokerWindowInfo> WindowBroker::Windows() const {
  // Held until the copy is done, because InZOrder returns pointers into the table that the broker
  // thread may change.
  std::lock_guard lock(state_->tableMutex);
  std::vector<BrokerWindowInfo> out;
  for (const WindowRecord* w : state_->table.InZOrder()) {
    BrokerWindowInfo info;
    info.handle = w->handle;
    info.parent = w->parent;
    info.ownerPid = w->ownerPid;
    info.className = w->className;
    info.title = w->title;
    info.visible = state_->table.IsVisible(w->handle);
    info.enabled = (w->style & WS_DISABLED) == 0;
    info.rect = w->rect;
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace ce::host
