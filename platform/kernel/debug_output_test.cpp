/*
 * Checks the formatter against a table of formats and expected texts, then the debug log under
 * concurrent writers and at its size limit. The log tests make a temporary device root, write
 * through the public calls NKDbgPrintfW and OutputDebugStringW, and read the resulting files back
 * from the host's side.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/text_codec.h"
#include "platform/kernel/debug_output.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/host_files.h"
#include "platform/kernel/testing/temp_device_root.h"

namespace {

using namespace ce;

// The call is wrapped in a function because each case passes its own number and types of variadic
// arguments, which a table could not hold as data.
struct FormatCase {
  const char* expected;  // UTF-8
  std::function<std::u16string()> format;
};

TEST(DebugFormat, FollowsTheDevicesPrintf) {
  using host::FormatWideArgs;
  const FormatCase cases[] = {
      {"DOTLINE: page 3", [] { return FormatWideArgs(u"DOTLINE: %s %d", u"page", 3); }},
      {"8-bit Привет", [] { return FormatWideArgs(u"8-bit %S", "\xCF\xF0\xE8\xE2\xE5\xF2"); }},
      {"hs Ж ls Ж", [] { return FormatWideArgs(u"hs %hs ls %ls", "\xC6", u"Ж"); }},
      {"c=Я C=A", [] { return FormatWideArgs(u"c=%c C=%C", u'Я', 'A'); }},
      {"-1 4294967295 -1", [] { return FormatWideArgs(u"%ld %lu %d", -1, 0xFFFFFFFFu, -1); }},
      {"0000BEEF beef", [] { return FormatWideArgs(u"%08X %x", 0xBEEFu, 0xBEEFu); }},
      {"[ab   ][   ab][ab]", [] { return FormatWideArgs(u"[%-5s][%5s][%.2s]", u"ab", u"ab", u"abc"); }},
      {"[  7]", [] { return FormatWideArgs(u"[%*d]", 3, 7); }},
      {"12345678901 18446744073709551615",
       [] { return FormatWideArgs(u"%I64d %llu", 12345678901LL, 18446744073709551615ULL); }},
      {"100% (null) (null)", [] { return FormatWideArgs(u"100%% %s %S", nullptr, nullptr); }},
      {"1.50", [] { return FormatWideArgs(u"%.2f", 1.5); }},
      {"end %", [] { return FormatWideArgs(u"end %"); }},
      {"%y stays", [] { return FormatWideArgs(u"%y stays"); }},
      {"h -1 65535", [] { return FormatWideArgs(u"h %hd %hu", 0xFFFF, 0xFFFF); }},
  };
  for (const auto& c : cases) EXPECT_EQ(text::Utf8FromWide(c.format()), c.expected);
}

// getline removes only the '\n', so the '\r' of a "\r\n" ending stays in the key; the expected
// lines below include it.
std::map<std::string, int> CountLines(const std::string& text) {
  std::map<std::string, int> counts;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) counts[line]++;
  return counts;
}

TEST(DebugLog, ThreadsAndProcessesAppendWholeLines) {
  ce::testing::TempDeviceRoot root;
  constexpr int kLines = 200;
  // Forks before the test creates its threads. Parent and child then each open the log for
  // themselves, at their first text.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < kLines; ++i) NKDbgPrintfW(u"REALTIME: child line %d of a longer text\r\n", i);
    // Leaves without running destructors or exit handlers, so the child neither destroys its copy
    // of root nor goes on with the test run.
    _exit(0);
  }
  auto routine = [](LPVOID p) -> DWORD {
    int thread = static_cast<int>(reinterpret_cast<std::intptr_t>(p));
    for (int i = 0; i < kLines; ++i) NKDbgPrintfW(u"PARSHIM: thread %d line %d\r\n", thread, i);
    return 0;
  };
  HANDLE threads[3];
  for (int t = 0; t < 3; ++t)
    threads[t] = CreateThread(nullptr, 0, routine, reinterpret_cast<LPVOID>(t), 0, nullptr);
  WaitForMultipleObjects(3, threads, TRUE, 60000);
  for (auto t : threads) CloseHandle(t);
  int status = 0;
  // The child must have ended before the log is read, or its last lines could be missing from the
  // counts.
  waitpid(child, &status, 0);

  auto counts = CountLines(ce::testing::ReadHostFile(root.Path() + "/run/debug.log"));
  int total = 0;
  for (const auto& [line, n] : counts) total += n;
  // Three threads and the child write 200 lines each, 800 in all, far below the rotation limit, so
  // they are all in one file.
  EXPECT_EQ(total, 4 * kLines);
  // Mixed texts could still give the right total, so two sample lines must also appear exactly
  // once. A missing line counts as 0.
  EXPECT_EQ(counts["REALTIME: child line 17 of a longer text\r"], 1);
  EXPECT_EQ(counts["PARSHIM: thread 2 line 199\r"], 1);
}

TEST(DebugLog, IsRotatedWhenFull) {
  ce::testing::TempDeviceRoot root;
  std::u16string chunk(1000, u'x');
  // Each text is 1001 bytes with its line end. The 4191st brings the log to 4195191 bytes, past
  // 4194304, and causes the rotation; the loop's last five go to the new file.
  for (long written = 0; written < host::kDebugLogLimit + 5000; written += 1001)
    NKDbgPrintfW(u"%s\n", chunk.c_str());
  OutputDebugStringW(u"after rotation\n");
  struct stat current, previous;
  ASSERT_EQ(stat((root.Path() + "/run/debug.log").c_str(), &current), 0);
  ASSERT_EQ(stat((root.Path() + "/run/debug.log.1").c_str(), &previous), 0);
  EXPECT_LT(current.st_size, host::kDebugLogLimit);
  // The old file is at or over the limit because rotation follows the write that fills it.
  EXPECT_GE(previous.st_size, host::kDebugLogLimit);
  EXPECT_NE(ce::testing::ReadHostFile(root.Path() + "/run/debug.log").find("after rotation"),
            std::string::npos);
}

}  // namespace
