// Booted devices on the serial line and the network services, driven with
// plovenctl as a user would: discovery of several devices on loopback
// addresses, serial blocks forwarded to registered peers and to the relay
// host, and long and many jobs over COM1.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/boot/running_device.h"

namespace {

using namespace std::chrono_literals;
using boot_test::ReadFile;
using boot_test::RunningDevice;
using boot_test::WaitFor;
namespace fs = std::filesystem;

std::string Plovenctl() { return "'" + boot_test::BinFolder() + "/plovenctl'"; }

// Runs a shell command; its exit code and output.
int Shell(const std::string& command, std::string* output = nullptr) {
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  const int status = ::pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A plovenctl that runs beside the test (listen-peer, listen-relay), its
// output in a file.
class Background {
 public:
  explicit Background(const std::string& command, const std::string& outputFile) : file_(outputFile) {
    pid_ = fork();
    if (pid_ == 0) {
      execl("/bin/sh", "sh", "-c", ("exec " + command + " > '" + outputFile + "' 2>&1").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Background() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Output() const { return ReadFile(file_); }

 private:
  pid_t pid_ = -1;
  std::string file_;
};

class SerialNet : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing =
        boot_test::MissingPrograms({"ploven-device", "wd_k", "KSpooler", "plovenctl"});
    if (!missing.empty()) FAIL() << missing;
  }

  std::string Ctl(const RunningDevice& device, const std::string& host, const std::string& arguments) const {
    return Plovenctl() + " --timeout 30 --port-offset " + std::to_string(device.portOffset()) + " --host " +
           host + " " + arguments;
  }

  // Installs the device's settings with the given lines changed.
  void ChangeSettings(const RunningDevice& device, const std::string& host,
                      const std::vector<std::pair<std::string, std::string>>& changes) {
    std::string settings;
    ASSERT_EQ(Shell(Ctl(device, host, "settings get"), &settings), 0) << settings;
    for (const auto& [key, value] : changes) {
      settings =
          std::regex_replace(settings, std::regex("(^|\n)" + key + "=[^\n]*"), "$1" + key + "=" + value);
    }
    const std::string file = device.root() + "/../new-settings";
    std::ofstream(file, std::ios::binary) << settings;
    std::string output;
    ASSERT_EQ(Shell(Ctl(device, host, "settings put '" + file + "'"), &output), 0) << output;
    ASSERT_TRUE(WaitFor([&] { return ReadFile(device.ObjectStore("ResidentFlash/CFG.ini")) == settings; },
                        30s, "the new settings"));
  }

  // Types bytes into the device's COM1 (the host end of its pty).
  static void TypeIntoCom1(const RunningDevice& device, const std::string& bytes) {
    const int fd = open((device.root() + "/run/serial").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
};

TEST_F(SerialNet, DevicesAreDiscoveredAndSerialBlocksReachEveryPeerAndTheRelay) {
  RunningDevice a, b;
  // The same port offset on two loopback addresses.
  const std::string offset = std::to_string(a.portOffset());
  ASSERT_TRUE(a.Start({"--listen", "127.0.0.2"}));
  ASSERT_TRUE(b.Start({"--listen", "127.0.0.3", "--port-offset", offset}));
  ASSERT_TRUE(a.WaitForStart(1)) << a.Output();
  ASSERT_TRUE(b.WaitForStart(1)) << b.Output();

  // Three announcements on the first ticks after start.
  EXPECT_TRUE(WaitFor(
      [&] {
        const auto log = a.EventLog();
        return std::count_if(log.begin(), log.end(), [](const auto& l) { return l.code == "BROD"; }) >= 3;
      },
      30s, "three announcements"));
  std::string found;
  ASSERT_EQ(Shell(Ctl(a, "127.0.0.2", "set-name Kasse-3"), &found), 0) << found;
  ASSERT_EQ(Shell(Ctl(a, "127.0.0.1", "--timeout 3 discover 127.0.0.1-127.0.0.4"), &found), 0) << found;
  EXPECT_NE(found.find("127.0.0.2  Kasse-3\n"), std::string::npos) << found;
  EXPECT_NE(found.find("127.0.0.3  PLOVEN-600\n"), std::string::npos) << found;

  // BCPRINT = 2: two peers register and get every block with their counts.
  ChangeSettings(a, "127.0.0.2", {{"BCPRINT", "2"}});
  const std::string folder = a.root() + "/..";
  Background peer5(Ctl(a, "127.0.0.2", "--bind 127.0.0.5 --count 2 listen-peer"), folder + "/peer5");
  Background peer6(Ctl(a, "127.0.0.2", "--bind 127.0.0.6 --count 2 listen-peer"), folder + "/peer6");
  ASSERT_TRUE(WaitFor(
      [&] {
        std::string list;
        Shell(Ctl(a, "127.0.0.2", "peers list"), &list);
        return list.find(" 1 127.0.0.5") != std::string::npos &&
               list.find(" 1 127.0.0.6") != std::string::npos;
      },
      30s, "both peers in the list"));
  TypeIntoCom1(a, "Table 4: two coffees\r\n");
  for (Background* peer : {&peer5, &peer6}) {
    EXPECT_TRUE(WaitFor(
        [&] { return peer->Output().find("frame 1, 22 bytes: Table 4: two coffees") != std::string::npos; },
        30s, "the first block at a peer"))
        << peer->Output();
  }
  TypeIntoCom1(a, "Table 5: tea\r\n");
  for (Background* peer : {&peer5, &peer6}) {
    EXPECT_TRUE(
        WaitFor([&] { return peer->Output().find("frame 2, 14 bytes: Table 5: tea") != std::string::npos; },
                30s, "the second block, frame 2"))
        << peer->Output();
  }

  // BCPRINT = 1: the host that claimed the relay gets the block as it is.
  ChangeSettings(a, "127.0.0.2", {{"BCPRINT", "1"}});
  Background relay(Ctl(a, "127.0.0.2", "--bind 127.0.0.7 --count 1 listen-relay"), folder + "/relay");
  ASSERT_TRUE(WaitFor([&] { return relay.Output().find("claimed the relay") != std::string::npos; }, 30s,
                      "the relay claimed"));
  // The claim is a datagram the device takes when it is free: the block is
  // typed again until the relay has it.
  EXPECT_TRUE(WaitFor(
      [&] {
        TypeIntoCom1(a, "To the relay\r\n");
        std::this_thread::sleep_for(500ms);
        return relay.Output().find("block, 14 bytes: To the relay") != std::string::npos;
      },
      30s, "the block at the relay"))
      << relay.Output();
}

TEST_F(SerialNet, LongAndManyJobsOverCom1AreAcknowledgedAndPrintedWhole) {
  RunningDevice device;
  ASSERT_TRUE(device.Start());
  ASSERT_TRUE(device.WaitForStart(1)) << device.Output();
  ASSERT_TRUE(boot_test::WaitForListening(9100 + device.portOffset())) << device.Output();
  ChangeSettings(device, "127.0.0.1", {{"DEBUG", "1"}, {"LANG", "0"}});
  const std::string serial = device.root() + "/run/serial";

  // 100 KiB that print two lines: a line, printer resets (ESC @), a line.
  const std::string first = "Start of a long job\r\n", last = "End of the long job\r\n\x0C";
  std::string job = first;
  while (job.size() + 2 + last.size() <= 100 * 1024) job += "\x1B@";
  job.resize(100 * 1024 - last.size(), ' ');
  job += last;
  const std::string file = device.root() + "/../long.prn";
  std::ofstream(file, std::ios::binary) << job;
  std::string said;
  ASSERT_EQ(Shell(Ctl(device, "127.0.0.1", "--serial '" + serial + "' serial send '" + file + "'"), &said), 0)
      << said;
  EXPECT_NE(said.find("acknowledged 102400 bytes"), std::string::npos) << said;
  EXPECT_TRUE(WaitFor([&] { return ReadFile(device.ObjectStore("ResidentFlash/KSPOOL/BACKUP/1")) == job; },
                      300s, "the long job printed, its backup byte-identical"));

  // Jobs in a row: each one acknowledged, each one printed.
  constexpr int kJobs = 20;
  const std::size_t before = std::distance(fs::directory_iterator(device.root() + "/paper"), {});
  for (int n = 1; n <= kJobs; ++n) {
    const std::string small = device.root() + "/../small.prn";
    std::ofstream(small, std::ios::binary) << "Job " + std::to_string(n) + "\r\n\x0C";
    ASSERT_EQ(Shell(Ctl(device, "127.0.0.1", "--serial '" + serial + "' serial send '" + small + "'"), &said),
              0)
        << said;
  }
  EXPECT_TRUE(WaitFor(
      [&] {
        return static_cast<std::size_t>(
                   std::distance(fs::directory_iterator(device.root() + "/paper"), {})) == before + kJobs;
      },
      300s, "every job on paper"));
}

}  // namespace
