// A booted device receiving jobs: a job sent with plovenctl leaves the spool
// and comes out of the engine framed (beeps, a band, the cut of the
// settings); the status texts follow the job and the mechanism; an
// interrupted job is removed at the next start; DEBUG keeps five backups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/base/text_codec.h"
#include "tests/boot/running_device.h"

namespace intake_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using boot_test::ReadFile;
using boot_test::RunningDevice;
using boot_test::WaitFor;

struct Note {
  double startMs;
  double hz;
};

class JobIntake : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing =
        boot_test::MissingPrograms({"ploven-device", "wd_k", "KSpooler", "plovenctl"});
    if (!missing.empty()) FAIL() << missing;
    ASSERT_TRUE(device.Start(StartOptions()));
    ASSERT_TRUE(device.WaitForStart(1)) << device.Output();
    ASSERT_TRUE(boot_test::WaitForListening(9100 + device.portOffset())) << device.Output();
  }
  virtual std::vector<std::string> StartOptions() const { return {}; }

  // Runs plovenctl against the device; returns its exit code and output.
  int Ctl(const std::string& arguments, std::string* output = nullptr, const std::string& input = "") {
    std::string command = "'" + boot_test::BinFolder() + "/plovenctl' --timeout 60 --port-offset " +
                          std::to_string(device.portOffset()) + " " + arguments + " 2>&1";
    if (!input.empty()) {
      const std::string file = device.root() + "/../ctl-input";
      std::ofstream(file, std::ios::binary) << input;
      command = "'" + boot_test::BinFolder() + "/plovenctl' --timeout 60 --port-offset " +
                std::to_string(device.portOffset()) + " " + arguments + " < '" + file + "' 2>&1";
    }
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (output != nullptr) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Installs the device's settings with the given lines changed.
  void ChangeSettings(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::string settings;
    ASSERT_EQ(Ctl("settings get", &settings), 0) << settings;
    for (const auto& [key, value] : changes) {
      settings =
          std::regex_replace(settings, std::regex("(^|\n)" + key + "=[^\n]*"), "$1" + key + "=" + value);
    }
    const std::string file = device.root() + "/../new-settings";
    std::ofstream(file, std::ios::binary) << settings;
    std::string output;
    ASSERT_EQ(Ctl("settings put '" + file + "'", &output), 0) << output;
    ASSERT_TRUE(WaitFor([&] { return ReadFile(device.ObjectStore("ResidentFlash/CFG.ini")) == settings; },
                        30s, "the new settings"));
  }

  std::string Panel(const std::string& words) {
    std::vector<std::string> args = {"panel"};
    std::size_t start = 0;
    while (start < words.size()) {
      std::size_t end = words.find(' ', start);
      if (end == std::string::npos) end = words.size();
      args.push_back(words.substr(start, end - start));
      start = end + 1;
    }
    std::string output;
    EXPECT_EQ(device.Command(args, &output), 0) << output;
    return output;
  }

  double SimTimeMs() {
    std::smatch m;
    const std::string state = Panel("state");
    return std::regex_search(state, m, std::regex(R"("simTimeMs":([0-9.]+))")) ? std::stod(m[1]) : -1;
  }

  std::vector<Note> Tune() {
    std::vector<Note> notes;
    const std::string state = Panel("state");
    static const std::regex kNote(R"(\{"startMs":([0-9.]+),"ms":[0-9.]+,"hz":([0-9.]+)\})");
    for (auto it = std::sregex_iterator(state.begin(), state.end(), kNote); it != std::sregex_iterator();
         ++it) {
      notes.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
    }
    return notes;
  }

  std::vector<std::string> Paper() const {
    std::vector<std::string> pieces;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(device.root() + "/paper", ec)) {
      if (entry.path().extension() == ".png") pieces.push_back(entry.path().string());
    }
    std::sort(pieces.begin(), pieces.end());
    return pieces;
  }

  std::vector<std::string> SpoolIn() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(device.ObjectStore("ResidentFlash/KSPOOL/IN"), ec)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Status texts written since `from` bytes of the debug log.
  std::vector<std::string> StatusTexts(std::size_t from = 0) const {
    const std::string log = ReadFile(device.root() + "/run/debug.log");
    std::vector<std::string> texts;
    static const std::regex kStatus("STATUS: ([^\r\n]*)");
    for (auto it = std::sregex_iterator(log.begin() + std::min(from, log.size()), log.end(), kStatus);
         it != std::sregex_iterator(); ++it) {
      texts.push_back((*it)[1]);
    }
    return texts;
  }
  std::size_t DebugLogSize() const { return ReadFile(device.root() + "/run/debug.log").size(); }
  bool ShowsStatus(const std::string& text, std::size_t from) const {
    const auto texts = StatusTexts(from);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  RunningDevice device;
};

// Width and height from a PNG's header.
std::pair<unsigned, unsigned> PngSize(const std::string& png) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(png[i])); };
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  return {at(16) << 24 | at(17) << 16 | at(18) << 8 | at(19),
          at(20) << 24 | at(21) << 16 | at(22) << 8 | at(23)};
}

TEST_F(JobIntake, PrintedJobLeavesTheSpoolFramedWithBeepsABandAndTheCut) {
  EXPECT_TRUE(WaitFor([&] { return ShowsStatus("ГОТОВ", 0); }, 30s, "the Russian ready text"));
  ChangeSettings({{"LANG", "0"}, {"BEEPS_BEFORE", "2"}, {"BEEPS_AFTER", "1"}, {"CUTSHEETFEEDERMODE", "2"}});
  const std::size_t logMark = DebugLogSize();
  const double since = SimTimeMs();
  const std::size_t piecesBefore = Paper().size();

  std::string output;
  ASSERT_EQ(Ctl("print -", &output, "Hello, paper\r\n"), 0) << output;
  EXPECT_NE(output.find("sent 14 bytes"), std::string::npos) << output;
  ASSERT_TRUE(WaitFor([&] { return Paper().size() == piecesBefore + 1 && SpoolIn().empty(); }, 60s,
                      "a new piece of paper and an empty spool"));

  // The piece: cut by CUTSHEETFEEDERMODE 2 (the partial cut), one head wide.
  const std::string piece = Paper().back();
  EXPECT_NE(piece.find("-partial-cut.png"), std::string::npos) << piece;
  const auto [width, height] = PngSize(ReadFile(piece));
  EXPECT_EQ(width, 576u);
  EXPECT_GE(height, 1u);

  // Two job beeps before the band and one after: 1 kHz notes.
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto tune = Tune();
        return std::count_if(tune.begin(), tune.end(), [&](const Note& n) {
                 return n.startMs >= since && n.hz > 900 && n.hz < 1100;
               }) >= 3;
      },
      30s, "three job beeps"));
  const auto tune = Tune();
  EXPECT_EQ(std::count_if(tune.begin(), tune.end(), [&](const Note& n) { return n.startMs >= since; }), 3);

  // The receiving text, then the job's own texts, in that order (the
  // printer state check may show the ready text in between).
  const auto texts = StatusTexts(logMark);
  auto at = std::find(texts.begin(), texts.end(), "RECEIVE OVER IP");
  at = std::find(at, texts.end(), "PRINTING");
  at = std::find(at, texts.end(), "READY");
  EXPECT_NE(at, texts.end()) << ::testing::PrintToString(texts);
  for (const auto& line : device.EventLog()) EXPECT_NE(line.code.substr(0, 3), "ERR") << line.text;
}

TEST_F(JobIntake, StatusLineShowsTheLidAndPaperWhileTheMechanismReportsThem) {
  struct Step {
    const char* panel;
    const char* text;
  };
  const Step steps[] = {
      {"lid open", "ОТКРЫТА КРЫШКА !"},
      {"lid closed", "ГОТОВ"},
      {"paper-out on", "ОБРЫВ БУМАГИ !"},
      {"paper-out off", "ГОТОВ"},
  };
  for (const Step& step : steps) {
    const std::size_t mark = DebugLogSize();
    Panel(step.panel);
    EXPECT_TRUE(WaitFor([&] { return ShowsStatus(step.text, mark); }, 30s, step.text));
  }
}

TEST_F(JobIntake, NameIsAskedAndChangedWithPlovenctl) {
  std::string output;
  ASSERT_EQ(Ctl("name", &output), 0) << output;
  EXPECT_EQ(output, "PLOVEN-600\n");
  ASSERT_EQ(Ctl("set-name 'Касса-1'", &output), 0) << output;
  EXPECT_EQ(output, "Касса-1\n");
  ASSERT_EQ(Ctl("name", &output), 0) << output;
  EXPECT_EQ(output, "Касса-1\n");
  const std::string status = ReadFile(device.ObjectStore("ResidentFlash/KSPOOL/OUT/PrintServerName"));
  EXPECT_EQ(status.substr(0, status.find('\n')), ce::text::Cp1251FromUtf8("Касса-1"));
  EXPECT_EQ(Ctl("set-name " + std::string(64, 'N'), &output), 2) << output;
  EXPECT_NE(Ctl("--port-offset 1 name", &output), 0);
}

TEST_F(JobIntake, DebugKeepsTheLastFiveJobsInRotation) {
  ChangeSettings({{"DEBUG", "1"}, {"LANG", "0"}, {"CUTSHEETFEEDERMODE", "0"}});
  for (int job = 1; job <= 6; ++job) {
    std::string output;
    ASSERT_EQ(Ctl("print -", &output, "backup job " + std::to_string(job) + "\n"), 0) << output;
    const std::string backup =
        device.ObjectStore("ResidentFlash/KSPOOL/BACKUP/" + std::to_string((job - 1) % 5 + 1));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(backup) == "backup job " + std::to_string(job) + "\n"; }, 60s,
                        "backup of job " + std::to_string(job)));
  }
  for (int b = 2; b <= 5; ++b) {
    EXPECT_EQ(ReadFile(device.ObjectStore("ResidentFlash/KSPOOL/BACKUP/" + std::to_string(b))),
              "backup job " + std::to_string(b) + "\n");
  }
  EXPECT_EQ(ReadFile(device.ObjectStore("ResidentFlash/KSPOOL/BACKUP/1")), "backup job 6\n");
  EXPECT_FALSE(fs::exists(device.ObjectStore("ResidentFlash/KSPOOL/BACKUP/6")));
}

TEST_F(JobIntake, InterruptedJobIsRemovedAtTheNextStart) {
  ASSERT_EQ(device.Stop(), 0);
  const std::string in = device.ObjectStore("ResidentFlash/KSPOOL/IN/");
  std::ofstream(in + "77", std::ios::binary) << "the job that stopped the printer";
  std::ofstream(in + "77.f", std::ios::binary) << "1";
  std::ofstream(device.ObjectStore("ResidentFlash/LastDoc.txt"), std::ios::binary)
      << "\\RESIDENTFLASH\\KSPOOL\\IN\\77";
  const std::size_t pieces = Paper().size();
  // The event log is RAM: the next boot starts it anew.
  fs::remove(device.ObjectStore("KSPOOLER.LOG"));

  ASSERT_TRUE(device.Start());
  ASSERT_TRUE(device.WaitForStart(1)) << device.Output();
  const auto log = device.EventLog();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const boot_test::LogLine& l) {
    return l.code == "REMV" && l.text == "\\RESIDENTFLASH\\KSPOOL\\IN\\77";
  }));
  EXPECT_TRUE(WaitFor([&] { return SpoolIn().empty(); }, 30s, "the stale marker disposed of"));
  EXPECT_EQ(Paper().size(), pieces);
}

// A host takes the device's normal close for "job stored". A spooler that
// dies with a job received but not yet stored must leave the host a reset:
// its job was not stored, and the host has to know it. The quiet limit is
// raised so that the job stays received and unstored until the kill.
TEST_F(JobIntake, ConnectionOfASpoolerThatDiesIsResetNotClosed) {
  ASSERT_EQ(device.Stop(), 0);
  const std::string hivePath = device.root() + "/registry.hive";
  std::string hive = ReadFile(hivePath);
  const std::string quiet = "\"RawPortQuietLimitMs\"=dword:000001f4";
  const std::size_t at = hive.find(quiet);
  ASSERT_NE(at, std::string::npos) << hive;
  hive.replace(at, quiet.size(), "\"RawPortQuietLimitMs\"=dword:000927c0");  // 600 s
  std::ofstream(hivePath, std::ios::binary) << hive;
  fs::remove(device.ObjectStore("KSPOOLER.LOG"));
  ASSERT_TRUE(device.Start());
  ASSERT_TRUE(device.WaitForStart(1)) << device.Output();
  ASSERT_TRUE(boot_test::WaitForListening(9100 + device.portOffset())) << device.Output();

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(9100 + device.portOffset()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << std::strerror(errno);
  const std::string job = "a job the spooler has read but not stored\r\n";
  ASSERT_EQ(::send(fd, job.data(), job.size(), MSG_NOSIGNAL), static_cast<ssize_t>(job.size()));
  // Every byte is in the spooler's hands (its receive file), none in the
  // host's socket buffer: a close now says nothing but what the spooler asks.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(device.ObjectStore("temp1")) == job; }, 60s, "the job received"));
  const std::vector<pid_t> spooler = device.SpoolerPids();
  ASSERT_EQ(spooler.size(), 1u);
  ASSERT_EQ(::kill(spooler[0], SIGKILL), 0);

  const timeval limit{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char answer[16];
  const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
  const int error = errno;
  ::close(fd);
  EXPECT_EQ(n, -1) << "the connection was closed normally: the host believes the job stored";
  EXPECT_EQ(error, ECONNRESET) << std::strerror(error);

  // The restarted spooler still ends a stored job's connection normally.
  ASSERT_TRUE(device.WaitForStart(2)) << device.Output();
  ASSERT_TRUE(boot_test::WaitForListening(9100 + device.portOffset())) << device.Output();
  const int fd2 = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(fd2, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << std::strerror(errno);
  const std::string stored = "stored after the restart\r\n";
  ASSERT_EQ(::send(fd2, stored.data(), stored.size(), MSG_NOSIGNAL), static_cast<ssize_t>(stored.size()));
  ::shutdown(fd2, SHUT_WR);
  ::setsockopt(fd2, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const ssize_t closed = ::recv(fd2, answer, sizeof answer, 0);
  const int closeError = errno;
  ::close(fd2);
  EXPECT_EQ(closed, 0) << std::strerror(closeError);
}

// Sends `bytes` as most point-of-sale clients, nc and CUPS' socket backend
// do: connect, send, close, no waiting for an answer. False when the host
// refused the connection or the data.
bool SendAndClose(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  for (std::size_t at = 0; sent && at < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    sent = n > 0;
    at += sent ? static_cast<std::size_t>(n) : 0;
  }
  ::close(fd);
  return sent;
}

class JobIntakeUnderLoad : public JobIntake {
 protected:
  std::vector<std::string> StartOptions() const override { return {"--speed", "100"}; }
};

// Four senders that connect, send and close as fast as they can: the
// connections queue up while the port stores a job, and not one may be
// dropped from the queue. With the lid open nothing prints, so every job
// can be counted in the spool before it goes to paper.
TEST_F(JobIntakeUnderLoad, FourSendersOfAThousandJobsLoseNone) {
  constexpr int kSenders = 4;
  constexpr int kJobsEach = 250;
  const std::size_t mark = DebugLogSize();
  Panel("lid open");
  ASSERT_TRUE(WaitFor([&] { return ShowsStatus("ОТКРЫТА КРЫШКА !", mark); }, 30s, "the lid open"));
  const std::size_t piecesBefore = Paper().size();

  std::vector<std::thread> senders;
  std::vector<int> refused(kSenders, 0);
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int j = 0; j < kJobsEach; ++j) {
        if (!SendAndClose(9100 + device.portOffset(),
                          "job " + std::to_string(s) + "-" + std::to_string(j) + "\r\n"))
          ++refused[s];
      }
    });
  }
  for (auto& t : senders) t.join();
  for (int s = 0; s < kSenders; ++s) EXPECT_EQ(refused[s], 0) << "sender " << s;

  // Every job in the spool once, under its own number, marked.
  const auto jobFiles = [&] {
    std::set<std::string> contents;
    std::size_t files = 0;
    for (const std::string& name : SpoolIn()) {
      if (name.find('.') != std::string::npos) continue;
      ++files;
      if (fs::exists(device.ObjectStore("ResidentFlash/KSPOOL/IN/" + name + ".f")))
        contents.insert(ReadFile(device.ObjectStore("ResidentFlash/KSPOOL/IN/" + name)));
    }
    return std::make_pair(files, contents);
  };
  ASSERT_TRUE(WaitFor([&] { return jobFiles().second.size() == kSenders * kJobsEach; }, 120s,
                      "every job in the spool"));
  const auto [files, contents] = jobFiles();
  EXPECT_EQ(files, static_cast<std::size_t>(kSenders * kJobsEach)) << "no job stored twice";
  for (int s = 0; s < kSenders; ++s) {
    for (int j = 0; j < kJobsEach; ++j) {
      const std::string job = "job " + std::to_string(s) + "-" + std::to_string(j) + "\r\n";
      EXPECT_EQ(contents.count(job), 1u) << job;
    }
  }

  // Then all of them on the paper, one piece each, and the spool empty.
  Panel("lid closed");
  ASSERT_TRUE(WaitFor([&] { return SpoolIn().empty(); }, 300s, "the spool printed"));
  EXPECT_TRUE(WaitFor([&] { return Paper().size() == piecesBefore + kSenders * kJobsEach; }, 60s,
                      "a piece of paper per job"));
  EXPECT_EQ(Paper().size(), piecesBefore + kSenders * kJobsEach);
}

}  // namespace
}  // namespace intake_test
