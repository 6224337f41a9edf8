// select over the host's poll, and the fd_set helpers behind the FD_*
// macros.
#include "platform/net/socket_object.h"

#include <vector>

namespace ce {

using namespace net;  // the socket object and the rules the calls share

// Gathers the sockets of all three sets, polls them together and writes the ready ones back into
// the caller's sets. The first parameter is ignored. The sets change only after the wait, so a
// call that fails leaves them as they were.
int select(int, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout) {
  if (g_startups.load() == 0) return Fail(WSANOTINITIALISED);
  struct Entry {
    SOCKET handle;
    // Keeps the object alive through the wait, so its descriptors stay open even if another thread
    // closes the socket.
    std::shared_ptr<SocketObject> socket;
    fd_set* set;
    int kind;  // 0 read, 1 write, 2 except
  };
  std::vector<Entry> entries;
  fd_set* sets[3] = {readfds, writefds, exceptfds};
  for (int kind = 0; kind < 3; ++kind) {
    if (sets[kind] == nullptr) continue;
    // The count comes from the caller and is checked before it is used to index the array.
    if (sets[kind]->fd_count > FD_SETSIZE) return Fail(WSAEINVAL);
    for (u_int i = 0; i < sets[kind]->fd_count; ++i) {
      auto socket = SocketOf(sets[kind]->fd_array[i]);
      if (!socket) return SOCKET_ERROR;
      entries.push_back({sets[kind]->fd_array[i], socket, sets[kind], kind});
    }
  }
  if (entries.empty()) return Fail(WSAEINVAL);
  int waitMs = -1;
  if (timeout != nullptr) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return Fail(WSAEINVAL);
    // Microseconds round up so that a short wait does not become a mere poll: 1 microsecond gives
    // 1 ms, and 1 s with 500 microseconds gives 1001 ms. A zero timeout stays 0 and returns at
    // once.
    long long ms = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
    waitMs = static_cast<int>(std::min<long long>(ms, 0x7FFFFFFF));
  }
  std::vector<pollfd> polls;
  for (const auto& e : entries) {
    // A connect that ends, well or badly, shows up as writable, so the except entry of a
    // connecting socket watches for that too.
    short events = e.kind == 0   ? POLLIN
                   : e.kind == 1 ? POLLOUT
                                 : (POLLPRI | (e.socket->connecting ? POLLOUT : 0));
    // One element per entry, in the same order: the loop below reads polls[i] for entries[i], so
    // nothing may be put in between.
    polls.push_back(pollfd{e.socket->fd, events, 0});
  }
  // The wake-up descriptors follow: a socket closed by another thread ends the wait.
  for (const auto& e : entries) {
    if (e.socket->wake >= 0) polls.push_back(pollfd{e.socket->wake, POLLIN, 0});
  }
  const long long start = HostMs();
  std::vector<bool> ready(entries.size(), false);
  int count = 0;
  for (;;) {
    int wait = waitMs;
    // After an interruption or a wake-up that did not count, only the rest of the time is waited;
    // -1 and 0 pass through unchanged.
    if (waitMs > 0) wait = static_cast<int>(std::max<long long>(0, waitMs - (HostMs() - start)));
    int rc = ::poll(polls.data(), polls.size(), wait);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return Fail(net::WsaFromErrno(errno, SOCK_STREAM));
    for (const auto& e : entries) {
      // Tested before readiness, so a closed socket ends the whole call even when others are
      // ready.
      if (e.socket->closed) return Fail(WSAEINTR);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto& e = entries[i];
      short revents = polls[i].revents;
      if (revents == 0) continue;
      if (e.socket->connecting && (e.kind == 1 || e.kind == 2)) {
        // A finished non-blocking connect: writable when it succeeded,
        // "exceptional" when it failed (its error kept for SO_ERROR).
        int result = 0;
        socklen_t length = sizeof result;
        ::getsockopt(e.socket->fd, kHostSolSocket, kHostError, &result, &length);
        // Reading the host's error clears it there, so it is kept here for getsockopt.
        if (result != 0) e.socket->pendingError = net::WsaFromErrno(result, e.socket->type);
        bool failed = e.socket->pendingError != 0;
        // From here on the socket is treated like any other, and later calls do not judge the
        // connect again.
        e.socket->connecting = false;
        ready[i] = failed ? e.kind == 2 : e.kind == 1;
        // The other set's entry of the same socket decides the same way.
        for (std::size_t j = 0; j < entries.size(); ++j) {
          if (j != i && entries[j].socket == e.socket && (entries[j].kind == 1 || entries[j].kind == 2)) {
            ready[j] = failed ? entries[j].kind == 2 : entries[j].kind == 1;
          }
        }
        continue;
      }
      // A hang-up or an error counts as readable, since a receive would then return without
      // waiting.
      if (e.kind == 0 && (revents & (POLLIN | POLLHUP | POLLERR))) ready[i] = true;
      if (e.kind == 1 && (revents & (POLLOUT | POLLERR | POLLHUP))) ready[i] = true;
      if (e.kind == 2 && (revents & POLLPRI)) ready[i] = true;
    }
    // Counts entries and not sockets: one that is ready for both reading and writing adds 2.
    count = static_cast<int>(std::count(ready.begin(), ready.end(), true));
    if (count > 0 || rc == 0) break;
    // Only sockets whose events did not count (a connect still in progress): wait on.
    for (auto& p : polls) p.revents = 0;
    if (waitMs >= 0 && HostMs() - start >= static_cast<long long>(waitMs)) break;
  }
  for (fd_set* set : sets) {
    // The handles were saved in entries, so the sets can be emptied and refilled in place.
    if (set != nullptr) set->fd_count = 0;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (ready[i]) FdAdd(entries[i].handle, entries[i].set);
  }
  return count;
}

// --- fd_set ----------------------------------------------------------------------------

void FdClear(SOCKET s, fd_set* set) {
  if (set == nullptr) return;
  u_int out = 0;
  // Moves the kept handles forward over the removed one: clearing 7 from {5, 7, 9} leaves {5, 9}
  // and a count of 2. The second bound keeps a count that is too large from running past the
  // array.
  for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i) {
    if (set->fd_array[i] != s) set->fd_array[out++] = set->fd_array[i];
  }
  set->fd_count = out;
}

void FdAdd(SOCKET s, fd_set* set) {
  if (set == nullptr) return;
  for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i) {
    // A handle already present is not added twice.
    if (set->fd_array[i] == s) return;
  }
  // A full set stays unchanged, and the caller is not told.
  if (set->fd_count < FD_SETSIZE) set->fd_array[set->fd_count++] = s;
}

int FdIsSet(SOCKET s, const fd_set* set) {
  if (set == nullptr) return 0;
  for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i) {
    if (set->fd_array[i] == s) return 1;
  }
  return 0;
}

}  // namespace ce
