/*
 * Runs ploven-device as a child process on a temporary root and watches it from outside, through
 * its files, its process list and /proc. Start forks the child, and Stop or Crash ends and reaps
 * it; a positive pid_ means there is a child to end. The logs are read and parsed anew on each
 * call, and what takes time is polled through WaitFor, which reports a timeout at the caller's
 * source line.
 */
#include "tests/boot/running_device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "device/device_processes.h"

namespace boot_test {
namespace fs = std::filesystem;

// Sends the bytes over loopback and returns once the other side has closed the connection; false
// if the port does not open in time or not all bytes are accepted.
bool SendToPort(int port, const std::string& bytes, std::source_location where) {
  if (!WaitForListening(port, std::chrono::seconds(60), where)) return false;
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A partial send counts as failure. MSG_NOSIGNAL turns a connection closed by the peer into an
  // error instead of a signal that would end the test program.
  bool sent = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  // Closes only the sending half: the peer sees the end of the data while its reply can still be
  // read.
  shutdown(s, SHUT_WR);
  char byte;
  // Discards the reply until the peer closes or an error occurs, so the caller does not go on
  // while the connection is still being served.
  while (sent && recv(s, &byte, 1, 0) > 0) {
  }
  close(s);
  return sent;
}
using namespace std::chrono_literals;

// A missing or unreadable file gives an empty string, which lets polling callers ask before the
// file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The code is matched as four characters first and as three if no blank follows, so "ERR " keeps
// its blank only when a second one separates it from the date. Lines of another form are left out.
std::vector<LogLine> ParseLog(const std::string& content) {
  // "ERR " carries its own blank; "ERR" (three letters) is a code too.
  static const std::regex line(R"(^(.{3,4}) (\d\d\.\d\d\.\d{4}) (\d\d:\d\d:\d\d) (.*)$)");
  std::vector<LogLine> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) break;  // a line still being written
    std::string text = content.substr(start, end - start);
    // The pattern's '.' does not match a carriage return, so the line would be dropped with it.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::smatch m;
    if (std::regex_match(text, m, line)) lines.push_back({m[1], m[2], m[3], m[4]});
    start = end + 1;
  }
  return lines;
}

std::string BinFolder() { return PLOVEN_BIN_DIR; }

// Gives an empty string when every program exists and is executable, otherwise a message ready for
// the test's output.
std::string MissingPrograms(const std::vector<std::string>& names) {
  std::string missing;
  for (const std::string& name : names)
    if (access((BinFolder() + "/" + name).c_str(), X_OK) != 0)
      missing += (missing.empty() ? "" : ", ") + name;
  return missing.empty() ? "" : missing + " missing from " + BinFolder();
}

// The condition is checked before the deadline, so it runs at least once even with a zero limit,
// and once more after the last sleep.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit, const std::string& what,
             std::source_location where) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(100ms);
  }
  ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
      << "waited " << limit.count() << " s for: " << what;
  return false;
}

namespace {

// True when /proc/net/tcp or tcp6 shows a socket listening on `port`.
bool Listens(int port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // "  sl  local_address rem_address   st ...": ADDRESS:PORT in hex, st 0A = LISTEN.
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      if (!(fields >> slot >> local >> remote >> state) || state != "0A") continue;
      const std::size_t colon = local.rfind(':');
      // The port follows the last colon in hex: "0100007F:238C" is port 9100.
      if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port) return true;
    }
  }
  return false;
}

}  // namespace

bool WaitForListening(int port, std::chrono::seconds limit, std::source_location where) {
  return WaitFor([&] { return Listens(port); }, limit, "port " + std::to_string(port) + " listening", where);
}

RunningDevice::RunningDevice() {
  std::string pattern = (fs::temp_directory_path() / "ploven-boot-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable string.
  folder_ = mkdtemp(pattern.data());
  root_ = folder_ + "/root";
  portOffset_ = offset_.value();
}

// The order matters: the device gets the chance to end properly, then remaining processes on the
// root are killed, and only then is the folder they use removed. Errors in the removal are
// ignored.
RunningDevice::~RunningDevice() {
  if (pid_ > 0) Stop(30s);
  device::SignalAndWait(device::FindDeviceProcesses(root_), SIGKILL, 5s);
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

// True means only that the fork succeeded; a program that cannot be run shows up later as a
// missing start line.
bool RunningDevice::Start(const std::vector<std::string>& options) {
  const std::string program = BinFolder() + "/ploven-device";
  const std::string offset = std::to_string(portOffset_);
  const std::string out = folder_ + "/ploven-device.out";
  std::vector<std::string> args = {program, "--root", root_, "--port-offset", offset};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in `args`, which must not change from here until execv.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // Appending keeps the earlier output when the same device is started again after Crash.
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    execv(program.c_str(), argv.data());
    // Reached only if execv fails; _exit leaves without running the test program's exit handlers
    // in the child.
    _exit(127);
  }
  return true;
}

// Returns the raw wait status, not the exit code; -1 means there was no child or it had to be
// killed at the limit.
int RunningDevice::Stop(std::chrono::seconds limit) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(50ms);
  }
  // The child has been reaped and its pid may be used again, so it is forgotten here and the
  // destructor will not signal it.
  pid_ = -1;
  return status;
}

// Ends the device without warning and reaps it, but leaves the processes it started.
void RunningDevice::Crash() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Runs the program a second time on the same root and returns its exit code, or -1 if it did not
// exit by itself. Arguments are put in single quotes, so they may hold blanks but no single quote.
int RunningDevice::Command(const std::vector<std::string>& args, std::string* output) const {
  std::string command = "'" + BinFolder() + "/ploven-device' --root '" + root_ + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string RunningDevice::Output() const { return ReadFile(folder_ + "/ploven-device.out"); }

std::vector<LogLine> RunningDevice::EventLog() const {
  return ParseLog(ReadFile(ObjectStore("KSPOOLER.LOG")));
}

std::vector<LogLine> RunningDevice::WatchdogLog() const {
  return ParseLog(ReadFile(ObjectStore("ResidentFlash/WD_ZOR.LOG")));
}

std::vector<pid_t> RunningDevice::SpoolerPids() const {
  std::vector<pid_t> pids;
  for (const device::DeviceProcess& p : device::FindDeviceProcesses(root_, "KSpooler.exe")) {
    std::string stat = ReadFile("/proc/" + std::to_string(p.pid) + "/stat");
    // The program name stands in parentheses and may itself contain one, so the last is taken; in
    // "12 (KSpooler.exe) S 1" the state is two characters after it.
    size_t close = stat.rfind(')');
    char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
    // Stopped or traced processes are left out, so a spooler held by SIGSTOP does not count as
    // running. One whose state cannot be read still counts.
    if (state != 'T' && state != 't') pids.push_back(p.pid);
  }
  return pids;
}

// Waits for at least `n` start lines in the whole log, not for `n` new ones, so a restart is
// awaited with the earlier count plus one.
bool RunningDevice::WaitForStart(size_t n, std::chrono::seconds limit, std::source_location where) {
  return WaitFor(
      [&] {
        size_t starts = 0;
        for (const LogLine& l : EventLog())
          if (l.code == "STRT" && l.text == kStartText) ++starts;
        return starts >= n;
      },
      limit, "start line number " + std::to_string(n) + " \"STRT\" \"" + kStartText + "\"", where);
}

}  // namespace boot_test
