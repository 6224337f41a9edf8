/*
 * Drives one host tty as an exclusive stream device. Open builds an OpenPort and returns a nonzero
 * context number, which later calls trade through PortOf for a shared reference to the port. The
 * tty is nonblocking: Read and Write try the transfer first and sleep in poll only when it cannot
 * proceed, with a pipe in the poll set so that Close can end the sleep. IOControl unpacks its byte
 * buffers and hands line settings, event waits and line functions to SetState, WaitEvent and
 * Escape. The device's mutex_ guards which port is current, while each port's own mutex guards its
 * settings.
 */
#include "platform/comm/serial_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/comm/line_settings.h"
#include "platform/comm/serial_codes.h"
#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"

namespace ce::host {

// One open of the port. Calls blocked in a read or wait hold it, so the fd
// stays valid until the last of them returns, even after CloseHandle.
struct SerialLine::OpenPort {
  int fd = -1;
  int wake[2] = {-1, -1};  // written to end a wait (mask change, close)
  // Atomic because the transfer loops and WaitEvent test it without taking the mutex.
  std::atomic<bool> closed{false};
  std::mutex mutex;  // guards the fields below
  DCB dcb;
  COMMTIMEOUTS timeouts{};
  DWORD mask = 0;
  DWORD inQueue = 4096;
  DWORD outQueue = 4096;
  serial_icounter_struct counted{};  // error counts already reported
  bool hasCounters = false;

  // Runs when the last reference goes, which may be in a thread leaving a blocked call and not in
  // Close. A descriptor still at −1 was never opened, as when Open fails partway.
  ~OpenPort() {
    NoInterruptScope uninterrupted;
    for (int f : {fd, wake[0], wake[1]}) {
      if (f >= 0) ::close(f);
    }
  }
  // The pipe is nonblocking, so a full one makes the write fail instead of stalling the caller.
  // Nothing is lost then, because the unread bytes already make poll return.
  void Wake() const {
    const char byte = 1;
    (void)!::write(wake[1], &byte, 1);
  }
  // Empties the pipe, so several wakes merge into one. The nonblocking read returns −1 once
  // nothing is left, which ends the loop.
  void DrainWake() const {
    char bytes[16];
    while (::read(wake[0], bytes, sizeof bytes) > 0) {
    }
  }
};

namespace {

// Uses the monotonic clock, so setting the wall clock does not stretch or cut a time-out.
long long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Milliseconds left until `deadline` (−1: none), for poll.
int Remaining(long long deadline) {
  if (deadline < 0) return -1;
  // A deadline already passed gives 0, because poll would take a negative number as no limit.
  return static_cast<int>(std::max(0LL, deadline - NowMs()));
}

// A failed query counts as an empty queue.
DWORD InQueue(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<DWORD>(n) : 0;
}

DWORD OutQueue(int fd) {
  int n = 0;
  return ::ioctl(fd, TIOCOUTQ, &n) == 0 && n > 0 ? static_cast<DWORD>(n) : 0;
}

// The ioctl takes a bit mask by pointer and changes only the lines named in it. Its result is
// ignored, since a pty has no modem lines.
void SetModemLine(int fd, int line, bool on) { ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line); }

// Copies with memcpy, so the caller's buffer needs no particular alignment. A longer buffer is
// accepted and its tail ignored.
template <typename T>
bool Take(const BYTE* in, DWORD inSize, T* value) {
  if (in == nullptr || inSize < sizeof(T)) return false;
  std::memcpy(value, in, sizeof(T));
  return true;
}

// The counterpart of Take. It writes nothing, not even the returned size, when the buffer is
// missing or too small.
template <typename T>
bool Give(const T& value, BYTE* out, DWORD outSize, DWORD* returned) {
  if (out == nullptr || outSize < sizeof(T)) return false;
  std::memcpy(out, &value, sizeof(T));
  *returned = sizeof(T);
  return true;
}

}  // namespace

DWORD SerialLine::Open(DWORD, DWORD) {
  std::lock_guard lock(mutex_);
  if (current_ != nullptr) return 0;  // held exclusively
  // Each early return below drops this only reference, and the destructor closes whatever was
  // opened by then.
  auto port = std::make_shared<OpenPort>();
  const std::string path = ttyPath_();
  // O_NOCTTY keeps the tty from becoming the process's controlling terminal. O_NONBLOCK makes an
  // idle line answer EAGAIN, which the transfer loops rely on to reach their poll.
  port->fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (port->fd < 0 || pipe2(port->wake, O_CLOEXEC | O_NONBLOCK) != 0) return 0;
  termios tio{};
  if (::tcgetattr(port->fd, &tio) != 0) return 0;
  // Raw bytes both ways, as a UART: no echo, no line editing, no translation.
  cfmakeraw(&tio);
  // CLOCAL ignores the carrier line, so a cable without it still works; CREAD turns the receiver
  // on.
  tio.c_cflag |= CLOCAL | CREAD;
  ::tcsetattr(port->fd, TCSANOW, &tio);
  DcbFromTermios(tio, &port->dcb);
  // Takes the present counts as the baseline, so errors from before this open are not reported. A
  // tty that lacks the request leaves hasCounters false.
  port->hasCounters = ::ioctl(port->fd, TIOCGICOUNT, &port->counted) == 0;
  current_ = std::move(port);
  // Zero means failure to the caller, so it is skipped on wraparound: after 0xFFFFFFFF the first
  // increment gives 0 and the second gives 1.
  return ++openCount_ == 0 ? ++openCount_ : openCount_;
}

// Turns a context into a reference that keeps the port alive for the length of the call. A context
// from an earlier open no longer matches: if 1 was closed and the port reopened as 2, a call with
// 1 fails.
std::shared_ptr<SerialLine::OpenPort> SerialLine::PortOf(DWORD openContext) {
  std::lock_guard lock(mutex_);
  if (current_ == nullptr || openContext != openCount_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return current_;
}

BOOL SerialLine::Close(DWORD openContext) {
  std::shared_ptr<OpenPort> port;
  {
    std::lock_guard lock(mutex_);
    if (current_ == nullptr || openContext != openCount_) return FALSE;
    // Leaves current_ null, so a new Open can succeed while calls on the old port are still
    // finishing.
    port = std::move(current_);
  }
  // Must come before Wake. A call woken first could find the flag still false and go back to
  // sleep.
  port->closed = true;
  port->Wake();
  return TRUE;
}

DWORD SerialLine::Read(DWORD openContext, void* buffer, DWORD count) {
  auto port = PortOf(openContext);
  if (port == nullptr) return 0xFFFFFFFF;
  if (count == 0) return 0;
  // A copy taken under the lock, so new time-outs set during the read apply from the next call.
  COMMTIMEOUTS t;
  {
    std::lock_guard lock(port->mutex);
    t = port->timeouts;
  }
  // This combination asks for whatever has already arrived. The deadline becomes the present
  // moment, so the first EAGAIN finds no time left and ends the loop.
  const bool atOnce = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                      t.ReadTotalTimeoutConstant == 0;
  const bool hasTotal = t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0;
  // Widened before multiplying, so a large count does not wrap at 32 bits. A multiplier of 10, a
  // count of 100 and a constant of 500 give 1500 ms.
  const long long total =
      static_cast<long long>(t.ReadTotalTimeoutMultiplier) * count + t.ReadTotalTimeoutConstant;
  const long long deadline = atOnce ? NowMs() : hasTotal ? NowMs() + total : -1;
  const bool hasInterval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != MAXDWORD;
  auto* bytes = static_cast<char*>(buffer);
  DWORD got = 0;
  while (got < count && !port->closed) {
    const ssize_t n = ::read(port->fd, bytes + got, count - got);
    // Goes straight back to read, so poll is reached only once the tty has nothing more to give.
    if (n > 0) {
      got += static_cast<DWORD>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) break;  // the far end hung up: what came is the read
    int wait = Remaining(deadline);
    // The gap limit applies only after a first byte, and starts afresh with each poll. With an
    // interval of 50 ms, 200 ms left in total means a wait of 50, and 20 ms left means a wait of
    // 20.
    if (got > 0 && hasInterval) {
      wait = wait < 0 ? static_cast<int>(t.ReadIntervalTimeout)
                      : std::min(wait, static_cast<int>(t.ReadIntervalTimeout));
    }
    if (wait == 0) break;
    pollfd fds[2] = {{port->fd, POLLIN, 0}, {port->wake[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait);
    if (ready == 0) break;
    if (ready < 0 && errno != EINTR) break;
    // A mask change wakes readers too. Without draining, the same byte would make every later poll
    // return at once.
    if (fds[1].revents != 0) port->DrainWake();
    // A hang-up ends the read only when no input is pending, so bytes sent before it are still
    // collected.
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0 && (fds[0].revents & POLLIN) == 0) break;
  }
  // Closing turns the read into a failure even when some bytes had arrived.
  if (port->closed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFF;
  }
  return got;
}

// Returns how many bytes the tty accepted, which may still be in its output queue. Running out of
// time gives a short count, not an error, and with both write time-outs zero there is no deadline.
DWORD SerialLine::Write(DWORD openContext, const void* buffer, DWORD count) {
  auto port = PortOf(openContext);
  if (port == nullptr) return 0xFFFFFFFF;
  COMMTIMEOUTS t;
  {
    std::lock_guard lock(port->mutex);
    t = port->timeouts;
  }
  const bool hasTotal = t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0;
  const long long deadline = hasTotal
                                 ? NowMs() + static_cast<long long>(t.WriteTotalTimeoutMultiplier) * count +
                                       t.WriteTotalTimeoutConstant
                                 : -1;
  const auto* bytes = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < count && !port->closed) {
    const ssize_t n = ::write(port->fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<DWORD>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A real error fails the whole call, even if earlier bytes were accepted.
    if (n < 0 && errno != EAGAIN) {
      SetLastError(ERROR_WRITE_FAULT);
      return 0xFFFFFFFF;
    }
    const int wait = Remaining(deadline);
    if (wait == 0) break;
    pollfd fds[2] = {{port->fd, POLLOUT, 0}, {port->wake[0], POLLIN, 0}};
    if (::poll(fds, 2, wait) == 0) break;
  }
  return done;
}

// Starts from the tty's current termios, so flags the DCB does not cover survive. The block is
// stored only after the tty has taken the settings, so a refused one leaves the old block in
// place.
BOOL SerialLine::SetState(OpenPort& port, const DCB& dcb) {
  termios tio{};
  if (::tcgetattr(port.fd, &tio) != 0 || !TermiosFromDcb(dcb, &tio)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (::tcsetattr(port.fd, TCSANOW, &tio) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The lines a pty does not have are kept in the block only.
  if (dcb.fDtrControl == DTR_CONTROL_ENABLE || dcb.fDtrControl == DTR_CONTROL_DISABLE)
    SetModemLine(port.fd, TIOCM_DTR, dcb.fDtrControl == DTR_CONTROL_ENABLE);
  // The other RTS modes leave the line alone here; for the handshake mode TermiosFromDcb has
  // already set CRTSCTS.
  if (dcb.fRtsControl == RTS_CONTROL_ENABLE || dcb.fRtsControl == RTS_CONTROL_DISABLE)
    SetModemLine(port.fd, TIOCM_RTS, dcb.fRtsControl == RTS_CONTROL_ENABLE);
  // The block is kept as set: a pty holds the speed and the stop bits but
  // always reports eight data bits and no parity.
  std::lock_guard lock(port.mutex);
  port.dcb = dcb;
  // Stored as the true size, whatever length the caller filled in.
  port.dcb.DCBlength = sizeof(DCB);
  return TRUE;
}

// Returns TRUE with no events when a mask change or a hang-up ends the wait, so callers must be
// ready for an empty result. A zero mask or a closed port returns FALSE.
BOOL SerialLine::WaitEvent(OpenPort& port, DWORD* events) {
  DWORD mask;
  {
    std::lock_guard lock(port.mutex);
    mask = port.mask;
  }
  if (mask == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *events = 0;
  // A byte that came before the wait counts, so that none is left waiting.
  if ((mask & EV_RXCHAR) != 0 && InQueue(port.fd) > 0) {
    *events = EV_RXCHAR;
    return TRUE;
  }
  if (port.closed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Without EV_RXCHAR no input is asked for, but poll still reports hang-ups and errors, as it
  // does whatever was requested.
  pollfd fds[2] = {{port.fd, static_cast<short>((mask & EV_RXCHAR) != 0 ? POLLIN : 0), 0},
                   {port.wake[0], POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    break;
  }
  if (fds[1].revents != 0) port.DrainWake();
  // Tested before the tty's own results, so a close wins over a byte that arrived at the same
  // time.
  if (port.closed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((fds[0].revents & POLLIN) != 0) {
    *events = EV_RXCHAR;
  } else if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
    // Nobody at the far end of the pty: report no event, and keep the
    // caller's loop from spinning.
    ce::Sleep(100);
  }
  return TRUE;
}

// Holds the lock across both the line change and the block update, so a DCB read in between cannot
// disagree with the last DTR or RTS request.
BOOL SerialLine::Escape(OpenPort& port, DWORD function) {
  std::lock_guard lock(port.mutex);
  switch (function) {
    case SETDTR:
    case CLRDTR:
      SetModemLine(port.fd, TIOCM_DTR, function == SETDTR);
      port.dcb.fDtrControl = function == SETDTR ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
      return TRUE;
    case SETRTS:
    case CLRRTS:
      SetModemLine(port.fd, TIOCM_RTS, function == SETRTS);
      port.dcb.fRtsControl = function == SETRTS ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
      return TRUE;
    // Suspends this end's own output, as if an XOFF had come in; nothing is sent to the far end.
    case SETXOFF:
      ::tcflow(port.fd, TCOOFF);
      return TRUE;
    case SETXON:
      ::tcflow(port.fd, TCOON);
      return TRUE;
    case SETBREAK:
      ::ioctl(port.fd, TIOCSBRK);
      return TRUE;
    case CLRBREAK:
      ::ioctl(port.fd, TIOCCBRK);
      return TRUE;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

BOOL SerialLine::IOControl(DWORD openContext, DWORD code, BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                           DWORD* returned) {
  auto port = PortOf(openContext);
  if (port == nullptr) return FALSE;
  *returned = 0;
  const auto bad = [] {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  };
  switch (code) {
    case IOCTL_SERIAL_GET_DCB: {
      std::lock_guard lock(port->mutex);
      return Give(port->dcb, out, outSize, returned) ? TRUE : bad();
    }
    case IOCTL_SERIAL_SET_DCB: {
      DCB dcb;
      return Take(in, inSize, &dcb) ? SetState(*port, dcb) : bad();
    }
    case IOCTL_SERIAL_SET_WAIT_MASK: {
      DWORD mask = 0;
      if (!Take(in, inSize, &mask)) return bad();
      {
        std::lock_guard lock(port->mutex);
        port->mask = mask;
      }
      // Comes after the new mask is stored, so a waiter that returns and waits again picks up the
      // new value.
      port->Wake();
      return TRUE;
    }
    case IOCTL_SERIAL_GET_WAIT_MASK: {
      std::lock_guard lock(port->mutex);
      return Give(port->mask, out, outSize, returned) ? TRUE : bad();
    }
    case IOCTL_SERIAL_WAIT_ON_MASK: {
      DWORD events = 0;
      // Checked before waiting, so a bad buffer fails at once and not after an event has been
      // waited for.
      if (out == nullptr || outSize < sizeof events) return bad();
      // Discards wakes left by earlier mask changes, which would end this wait at once with no
      // event. A close whose byte is drained here is still noticed, because its flag was set first
      // and WaitEvent tests it before polling.
      port->DrainWake();
      if (!WaitEvent(*port, &events)) return FALSE;
      return Give(events, out, outSize, returned) ? TRUE : bad();
    }
    case IOCTL_SERIAL_SET_QUEUE_SIZE: {
      DWORD sizes[2] = {};
      // Take is given the whole array, so the input must hold both sizes.
      if (!Take(in, inSize, &sizes) || sizes[0] == 0 || sizes[1] == 0) return bad();
      std::lock_guard lock(port->mutex);
      port->inQueue = sizes[0];
      port->outQueue = sizes[1];
      return TRUE;
    }
    case IOCTL_SERIAL_PURGE: {
      DWORD flags = 0;
      if (!Take(in, inSize, &flags) || (flags & ~0xFu) != 0) return bad();
      const bool input = (flags & PURGE_RXCLEAR) != 0, output = (flags & PURGE_TXCLEAR) != 0;
      if (input || output) ::tcflush(port->fd, input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH);
      return TRUE;
    }
    case IOCTL_SERIAL_GET_COMMSTATUS: {
      // Copied out as one block, so the caller must read the error word and the COMSTAT in this
      // same layout.
      struct {
        DWORD errors;
        COMSTAT status;
      } result{};
      std::lock_guard lock(port->mutex);
      serial_icounter_struct now{};
      // The driver's counters only accumulate, so an error shows as a difference from the last
      // snapshot. If parity stood at 3 and is now 5, CE_RXPARITY is reported once; the snapshot
      // then becomes 5 and the next call is quiet.
      if (port->hasCounters && ::ioctl(port->fd, TIOCGICOUNT, &now) == 0) {
        if (now.overrun != port->counted.overrun) result.errors |= CE_OVERRUN;
        if (now.buf_overrun != port->counted.buf_overrun) result.errors |= CE_RXOVER;
        if (now.parity != port->counted.parity) result.errors |= CE_RXPARITY;
        if (now.frame != port->counted.frame) result.errors |= CE_FRAME;
        if (now.brk != port->counted.brk) result.errors |= CE_BREAK;
        port->counted = now;
      }
      result.status.cbInQue = InQueue(port->fd);
      result.status.cbOutQue = OutQueue(port->fd);
      return Give(result, out, outSize, returned) ? TRUE : bad();
    }
    case IOCTL_SERIAL_SET_TIMEOUTS: {
      COMMTIMEOUTS t{};
      if (!Take(in, inSize, &t)) return bad();
      std::lock_guard lock(port->mutex);
      port->timeouts = t;
      return TRUE;
    }
    case IOCTL_SERIAL_GET_TIMEOUTS: {
      std::lock_guard lock(port->mutex);
      return Give(port->timeouts, out, outSize, returned) ? TRUE : bad();
    }
    case IOCTL_SERIAL_ESCAPE: {
      DWORD function = 0;
      return Take(in, inSize, &function) ? Escape(*port, function) : bad();
    }
    default:
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
  }
}

// Repeated calls register the device once. The path is built by a lambda at each open, not here,
// so the run folder is looked up only when the port is used.
void RegisterComPort() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    RegisterDevice(u"COM1:", std::make_shared<SerialLine>([] { return RunFolder() + "/COM1"; }));
  });
}

}  // namespace ce::host
