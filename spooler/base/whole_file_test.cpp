#include "spooler/base/whole_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "platform/kernel/testing/temp_device_root.h"

namespace spooler {
namespace {

constexpr char kPath[] = "\\ResidentFlash\\FileNumber.txt";

// Version n of the file: "n;" repeated to 16 KiB, so that a half-written
// file, an empty one or a mix of two versions is told from a whole one.
std::string Version(unsigned n) {
  const std::string token = std::to_string(n) + ";";
  std::string content;
  while (content.size() < 16 * 1024) content += token;
  return content;
}

// The version `content` is whole, or 0 (missing, empty, cut or mixed).
unsigned WholeVersion(const std::string& content) {
  const std::size_t end = content.find(';');
  if (end == std::string::npos || end == 0) return 0;
  const unsigned n = static_cast<unsigned>(std::stoul(content.substr(0, end)));
  return content == Version(n) ? n : 0;
}

std::string HostRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child rewrites the file as fast as it can and is killed with SIGKILL at
// a random moment; meanwhile and afterwards the file is always there and
// always one whole version. Deleting the old file before the rename fails
// this: the reader finds no file between the two steps.
TEST(WholeFile, AKilledRewriterLeavesTheOldFileOrTheNewNeverNone) {
  ce::testing::TempDeviceRoot root;
  const std::string host = root.ObjectStore() + "/ResidentFlash/FileNumber.txt";
  ASSERT_TRUE(RewriteWholeFile(kPath, Version(1)));
  std::mt19937 random(std::random_device{}());
  unsigned last = 1;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned n = last + 1;; ++n) RewriteWholeFile(kPath, Version(n));
    }
    // Read until the child has moved the file on, then a random number of
    // reads more before the kill.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int extraReads = std::uniform_int_distribution<int>(0, 400)(random);
    unsigned seen = last;
    bool whole = true;
    while (whole && (seen == last || extraReads-- > 0) && std::chrono::steady_clock::now() < deadline) {
      const unsigned n = WholeVersion(HostRead(host));
      whole = n != 0 && n >= seen;
      if (whole) seen = n;
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(whole) << "a reader found no whole file while it was rewritten (after version " << seen
                       << ")";
    ASSERT_GT(seen, last) << "the child never rewrote the file";
    const unsigned after = WholeVersion(HostRead(host));
    ASSERT_GE(after, seen) << "the kill left no whole file";
    last = after;
  }
  // What a kill left beside the file does not stop the next rewrite.
  ASSERT_TRUE(RewriteWholeFile(kPath, Version(last + 1)));
  EXPECT_EQ(WholeVersion(HostRead(host)), last + 1);
}

// Two threads of the spooler rewrite one file at once (the liveness calls
// that write datetime.txt run on several): each rewrite is whole, never one
// writer's temporary file cut by the other's and renamed in place.
TEST(WholeFile, TwoWritersAtOnceLeaveOneWholeVersion) {
  ce::testing::TempDeviceRoot root;
  const std::string host = root.ObjectStore() + "/ResidentFlash/FileNumber.txt";
  ASSERT_TRUE(RewriteWholeFile(kPath, Version(1)));
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  auto writer = [&](unsigned first) {
    for (unsigned n = first; !stop; n += 2) {
      if (!RewriteWholeFile(kPath, Version(n))) ++failures;
    }
  };
  std::thread odd(writer, 3u), even(writer, 2u);
  unsigned broken = 0;
  for (int read = 0; read < 3000 && broken == 0; ++read) {
    if (WholeVersion(HostRead(host)) == 0) ++broken;
  }
  stop = true;
  odd.join();
  even.join();
  EXPECT_EQ(broken, 0u) << "a reader found a file that is no whole version";
  EXPECT_EQ(failures, 0) << "a rewrite failed";
  EXPECT_NE(WholeVersion(HostRead(host)), 0u);
}

}  // namespace
}  // namespace spooler
