// plovenctl's commands of the service port (3851), the UDP service (3835,
// answers to 3834) and the peer (3850) and relay (3833) listeners.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <map>

#include "platform/base/text_codec.h"
#include "tools/plovenctl/commands.h"
#include "tools/plovenctl/frames.h"

namespace plovenctl {
namespace {

// Base port numbers; --port-offset is added wherever one is used, so a device started with an
// offset is reached on all of them.
constexpr int kServicePort = 3851;
constexpr int kPeerPort = 3850;
constexpr int kRelayPort = 3833;
constexpr int kUdpServicePort = 3835;
constexpr int kUdpReplyPort = 3834;

// Set by the signal handler and read by AcceptLoop between connections. The handler does nothing
// else, so the sockets are closed in normal code.
std::atomic<bool> gStop{false};

void OnSignal(int) { gStop = true; }

// One request on the service port and its reply.
bool ServiceRequest(const Options& options, unsigned command, const std::string& data, ServiceMessage* reply,
                    std::string* error, const std::string& from = "") {
  // An empty `from` leaves the choice of local address to the system. ListenPeer sets it because
  // the device acts on the address a request comes from.
  Endpoint endpoint{options.host, kServicePort + options.portOffset, options.timeoutSeconds, from};
  DeviceLink link;
  std::string answer;
  // The steps stop at the first failure, and link.error() then describes that step. Every request
  // has its own connection and carries frame number 1.
  if (!link.Connect(endpoint) || !link.Send(ServiceFrame(1, command, data)) ||
      !link.Receive(&answer, [](const std::string& a) { return ParseServiceFrame(a).has_value(); })) {
    *error = link.error();
    return false;
  }
  // Receive also succeeds when the device closes early, so only a second parse tells a whole reply
  // from a broken one.
  const auto parsed = ParseServiceFrame(answer);
  if (!parsed) {
    *error = "the device at " + Describe(endpoint) + " closed without a whole reply";
    return false;
  }
  *reply = *parsed;
  return true;
}

// Starting past the last word gives an empty text: `peers add` without addresses sends no data,
// while `peers add A B` sends "A B".
std::string Join(const std::vector<std::string>& words, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < words.size(); ++i) text += (text.empty() ? "" : " ") + words[i];
  return text;
}

// The 00-ended texts of a reply's data.
std::vector<std::string> Texts(const std::string& data) {
  std::vector<std::string> texts;
  std::size_t at = 0;
  // "A", 00, "B", 00 gives two texts, since the final 00 opens no third one. A last text without
  // its 00 is kept as well, and two 00 in a row give an empty text.
  while (at < data.size()) {
    std::size_t end = data.find('\0', at);
    if (end == std::string::npos) end = data.size();
    texts.push_back(data.substr(at, end - at));
    at = end + 1;
  }
  return texts;
}

// The address in the result counts only when *valid is true. The port is stored in network byte
// order, as the socket calls expect.
sockaddr_in Address(const std::string& text, int port, bool* valid) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  *valid = ::inet_pton(AF_INET, text.c_str(), &a.sin_addr) == 1;
  return a;
}

std::string AddressText(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

// "A-B" or "A": the IPv4 addresses from A to B.
bool Expand(const std::string& word, std::vector<std::string>* out) {
  // Without a dash, substr(0, npos) takes the whole word, so a single address goes through the
  // same code as the start of a range.
  const std::size_t dash = word.find('-');
  bool valid = false;
  const sockaddr_in first = Address(word.substr(0, dash), 0, &valid);
  if (!valid) return false;
  // Host byte order makes the addresses plain numbers that can be compared and subtracted across
  // the dots.
  std::uint32_t last = ntohl(first.sin_addr.s_addr);
  if (dash != std::string::npos) {
    const sockaddr_in end = Address(word.substr(dash + 1), 0, &valid);
    // Refuses a range that runs backwards or spans more than 1024 steps. The order is tested
    // first, as the unsigned difference would wrap otherwise.
    if (!valid || ntohl(end.sin_addr.s_addr) < last || ntohl(end.sin_addr.s_addr) - last > 1024) return false;
    last = ntohl(end.sin_addr.s_addr);
  }
  for (std::uint32_t a = ntohl(first.sin_addr.s_addr); a <= last; ++a) {
    in_addr in{htonl(a)};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in, text, sizeof text);
    out->push_back(text);
  }
  return true;
}

// A listening TCP socket on `address`:`port`, or -1 with *error set.
int ListenOn(const std::string& address, int port, std::string* error) {
  bool valid = false;
  const sockaddr_in own = Address(address, port, &valid);
  if (!valid) {
    *error = "--bind " + address + " is no IPv4 address";
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // SO_REUSEADDR lets a listener that was just stopped be started again while its old connections
  // are still in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The message is put together before close(), which could overwrite errno.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0 || ::listen(fd, 8) != 0) {
    *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno) +
             " (another listener there? give this one its own --bind address)";
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything a connection brings until `whole` holds, it closes, or it
// stays quiet for 2 s.
template <typename Whole>
std::string ReadConnection(int fd, Whole whole) {
  std::string bytes;
  // The test runs before the first read too, so `whole` must cope with an empty string.
  while (!whole(bytes)) {
    pollfd p{fd, POLLIN, 0};
    // The 2 s are counted anew for each read: a slow sender may take longer in total. Whatever
    // came before the silence is returned, and the caller decides whether it is enough.
    if (::poll(&p, 1, 2000) <= 0) break;
    char buffer[8192];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Accepts connections until Ctrl-C or `count` blocks; `serve` handles each.
template <typename Serve>
int AcceptLoop(int listener, int count, Serve serve) {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  int taken = 0;
  while (!gStop && (count == 0 || taken < count)) {
    pollfd p{listener, POLLIN, 0};
    // Waking every 200 ms lets the loop notice gStop even when no one connects. A poll cut short
    // by a signal comes back through the same `continue`.
    if (::poll(&p, 1, 200) <= 0) continue;
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    // Only connections for which `serve` returns true count, so an empty or incomplete one doesn't
    // use up --count.
    if (serve(connection)) ++taken;
    ::close(connection);
  }
  ::close(listener);
  return kExitDone;
}

std::string PrintableBlock(const std::string& bytes) { return ce::text::Utf8FromCp1251(bytes); }

}  // namespace

int Peers(const Options& options, const std::vector<std::string>& words) {
  // The two branches differ in type, so the result is a temporary string; binding it to the const
  // reference keeps it alive to the end of the function.
  const std::string& what = words.size() > 1 ? words[1] : "";
  // 0 stays for an unknown word, a missing one, or extra words after `list` and `clear`, and leads
  // to the usage line.
  unsigned command = 0;
  if (what == "list" && words.size() == 2) command = 5;
  if (what == "add") command = 2;
  if (what == "remove") command = 3;
  if (what == "clear" && words.size() == 2) command = 4;
  if (command == 0) {
    std::cerr << "plovenctl: peers list | add [ADDR...] | remove [ADDR...] | clear\n";
    return kExitUsage;
  }
  ServiceMessage reply;
  std::string error;
  if (!ServiceRequest(options, command, Join(words, 2), &reply, &error)) return Fail(error);
  // A list request changes nothing, so its own reply is the result; the other commands ask a
  // second time.
  if (command == 5) {
    for (const std::string& line : Texts(reply.data)) std::cout << line << "\n";
    return kExitDone;
  }
  // The device changes its list after it replied: show the list as it is now.
  if (!ServiceRequest(options, 5, "", &reply, &error)) return Fail(error);
  std::cout << "the device's peer list is now:\n";
  for (const std::string& line : Texts(reply.data)) std::cout << line << "\n";
  return kExitDone;
}

int ShowLog(const Options& options) {
  ServiceMessage reply;
  std::string error;
  if (!ServiceRequest(options, 6, "", &reply, &error)) return Fail(error);
  // The log texts come in the device's code page and are converted for a UTF-8 terminal.
  for (const std::string& line : Texts(reply.data)) std::cout << ce::text::Utf8FromCp1251(line) << "\n";
  return kExitDone;
}

int Discover(const Options& options, const std::vector<std::string>& words) {
  std::vector<std::string> targets;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!Expand(words[i], &targets)) {
      std::cerr << "plovenctl: " << words[i] << " is no IPv4 address or range (A-B)\n";
      return kExitUsage;
    }
  }
  if (targets.empty()) Expand("127.0.0.1-127.0.0.16", &targets);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Without SO_BROADCAST the system refuses to send to a broadcast address given as a target.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  bool valid = false;
  // Answers come to a fixed port, not to the port a query left from, so this socket must own that
  // port before the first query goes out.
  const sockaddr_in own = Address("0.0.0.0", kUdpReplyPort + options.portOffset, &valid);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0) {
    ::close(fd);
    return Fail("cannot listen for answers on udp port " +
                std::to_string(kUdpReplyPort + options.portOffset) + ": " + std::strerror(errno) +
                " (another discover running?)");
  }
  std::map<std::string, std::string> found;  // address → name
  const int waitMs = (options.timeoutGiven ? options.timeoutSeconds : 2) * 1000;
  // One deadline for all the rounds, fixed before the first query, so the repeats don't lengthen
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // The device takes one datagram at a time: queries are repeated to the
  // addresses that have not answered yet.
  for (int round = 0; round < 3; ++round) {
    for (const std::string& target : targets) {
      // Answers are filed under the sender's address. A broadcast target therefore never counts as
      // answered itself and is queried in each round.
      if (found.count(target) != 0) continue;
      const sockaddr_in to = Address(target, kUdpServicePort + options.portOffset, &valid);
      ::sendto(fd, "\x11", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // The first two rounds listen for 300 ms each and the last for what remains: with the default
    // 2 s about 1.4 s.
    const auto roundEnd =
        round < 2 ? std::chrono::steady_clock::now() + std::chrono::milliseconds(300) : deadline;
    for (;;) {
      // Worked out again after each datagram, so a stream of answers can't stretch the round.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::min(roundEnd, deadline) - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[600];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) continue;
      std::string name(buffer, static_cast<std::size_t>(n));
      // Cuts the name at its 00; without one, find gives npos and the whole datagram stays.
      name = name.substr(0, name.find('\0'));
      const std::string address = AddressText(from);
      // emplace adds an address only once, so a device that answers several repeats is printed a
      // single time. The flush shows it at once, not at the end of the wait.
      if (found.emplace(address, name).second) {
        std::cout << address << "  " << ce::text::Utf8FromCp1251(name) << std::endl;
      }
    }
  }
  ::close(fd);
  if (found.empty()) {
    return Fail("no device answered a name query on udp port " +
                std::to_string(kUdpServicePort + options.portOffset) + " of " + targets.front() +
                (targets.size() > 1 ? " … " + targets.back() : "") + " (is --port-offset right?)");
  }
  return kExitDone;
}

int ListenPeer(const Options& options) {
  std::string error;
  // Listening starts before the device is told of this peer, so that a block sent right after the
  // registration finds an open port.
  const int listener = ListenOn(options.bind, kPeerPort + options.portOffset, &error);
  if (listener < 0) return Fail(error);
  // An add request without data: the device adds the address it came from.
  ServiceMessage reply;
  if (!ServiceRequest(options, 2, "", &reply, &error, options.bind)) {
    ::close(listener);
    return Fail(error);
  }
  std::cout << "registered " << options.bind << " as a peer of " << options.host << "; listening on "
            << options.bind << ":" << kPeerPort + options.portOffset << " (Ctrl-C ends)" << std::endl;
  const int result = AcceptLoop(listener, options.count, [](int connection) {
    const std::string frame =
        ReadConnection(connection, [](const std::string& b) { return ParseServiceFrame(b).has_value(); });
    // ReadConnection may also have stopped at a close or a silence, so the frame is parsed again
    // before use.
    const auto message = ParseServiceFrame(frame);
    if (!message) {
      std::cout << "incomplete delivery (" << frame.size() << " bytes), not answered" << std::endl;
      return false;
    }
    std::cout << "frame " << message->number << ", " << message->data.size()
              << " bytes: " << PrintableBlock(message->data) << std::endl;
    // The answer of a peer: a reply frame with the frame's number, code 0.
    const std::string answer = ServiceFrame(message->number, 0, "");
    ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    // MSG_NOSIGNAL above matters here: if the device has already closed, a plain send could raise
    // SIGPIPE and end the program before it leaves the peer list.
    return true;
  });
  // Leave the list again.
  ServiceRequest(options, 3, "", &reply, &error, options.bind);
  // The outcome of the remove request doesn't change the exit code, which is that of the
  // listening.
  return result;
}

int ListenRelay(const Options& options) {
  std::string error;
  // As with the peer, the port is open before the claim goes out, so the first relayed block can
  // connect.
  const int listener = ListenOn(options.bind, kRelayPort + options.portOffset, &error);
  if (listener < 0) return Fail(error);
  bool valid = false;
  const sockaddr_in device = Address(options.host, kUdpServicePort + options.portOffset, &valid);
  const sockaddr_in own = Address(options.bind, 0, &valid);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Binding makes the claim leave from the --bind address; port 0 lets the system choose the
  // source port.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0) {
    ::close(fd);
    ::close(listener);
    return Fail("cannot send from " + options.bind + ": " + std::strerror(errno));
  }
  // The device does not answer the relay command; it takes one datagram at a
  // time, so the command goes three times.
  for (int i = 0; i < 3; ++i) {
    ::sendto(fd, "\x12", 1, 0, reinterpret_cast<const sockaddr*>(&device), sizeof device);
    ::usleep(100000);
  }
  ::close(fd);
  std::cout << "claimed the relay of " << options.host << " for " << options.bind << "; listening on "
            << options.bind << ":" << kRelayPort + options.portOffset << " (Ctrl-C ends)" << std::endl;
  return AcceptLoop(listener, options.count, [](int connection) {
    // Relayed blocks have no frame to show their end, so a block is everything up to the close or
    // 2 s of silence. Nothing is sent back.
    const std::string block = ReadConnection(connection, [](const std::string&) { return false; });
    if (block.empty()) return false;
    std::cout << "block, " << block.size() << " bytes: " << PrintableBlock(block) << std::endl;
    return true;
  });
}

}  // namespace plovenctl
