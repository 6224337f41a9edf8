// The commands of plovenctl beyond the raw print port: the serial line, the
// service port, the UDP service and the peer and relay listeners.
#pragma once

#include <string>
#include <vector>

#include "tools/plovenctl/device_link.h"

namespace plovenctl {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Prints "plovenctl: message" on stderr; returns kExitFailed.
int Fail(const std::string& message);

struct Options {
  std::string host = "127.0.0.1";  // the device
  int portOffset = 0;
  int timeoutSeconds = 10;
  bool timeoutGiven = false;
  std::string serial;  // the tty of COM1's host end
  int baud = 115200;
  std::string bind = "127.0.0.1";  // this host's address for listen-peer / listen-relay
  int count = 0;                   // blocks to take before listen-* ends (0: until Ctrl-C)
};

// A job (or control frame) into COM1, then the device's answer.
int SerialSend(const Options& options, const std::string& path);
// peers list | add [ADDR…] | remove [ADDR…] | clear over the service port.
int Peers(const Options& options, const std::vector<std::string>& words);
// The event log over the service port, as UTF-8.
int ShowLog(const Options& options);
// A name query to each address (or range A-B); prints each device that answers.
int Discover(const Options& options, const std::vector<std::string>& addresses);
// Registers this host as a peer, then prints and answers each delivery.
int ListenPeer(const Options& options);
// Claims the relay host, then prints each relayed block.
int ListenRelay(const Options& options);

}  // namespace plovenctl
