#include "platform/base/text_codec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace ce::text {
namespace {

// "Привет, мир" in each encoding.
const std::string kUtf8 = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80";
const std::u16string kWide = u"Привет, мир";
const std::string kCp1251 = "\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0";
const std::string kCp866 = "\x8f\xe0\xa8\xa2\xa5\xe2, \xac\xa8\xe0";

TEST(TextCodec, EveryConversionOfTheSameText) {
  EXPECT_EQ(WideFromUtf8(kUtf8), kWide);
  EXPECT_EQ(Utf8FromWide(kWide), kUtf8);
  EXPECT_EQ(WideFromCp1251(kCp1251), kWide);
  EXPECT_EQ(Cp1251FromWide(kWide), kCp1251);
  EXPECT_EQ(WideFromCp866(kCp866), kWide);
  EXPECT_EQ(Cp1251FromUtf8(kUtf8), kCp1251);
  EXPECT_EQ(Utf8FromCp1251(kCp1251), kUtf8);
  EXPECT_EQ(Cp866FromUtf8(kUtf8), kCp866);
  EXPECT_EQ(WideFromUtf8(""), u"");
}

TEST(TextCodec, ABrokenInputLeavesNothingBehindForTheNextConversion) {
  // A truncated sequence at the end and a character the code page lacks
  // each become '?'; the converter kept for the thread then starts afresh.
  EXPECT_EQ(WideFromUtf8("ab\xd0"), u"ab?");
  EXPECT_EQ(WideFromUtf8(kUtf8), kWide);
  EXPECT_EQ(Cp1251FromWide(u"a\u4e2db"), "a?b");
  EXPECT_EQ(Cp1251FromWide(kWide), kCp1251);
  EXPECT_EQ(Cp866FromUtf8("a\xff"
                          "b"),
            "a?b");
  EXPECT_EQ(Cp866FromUtf8(kUtf8), kCp866);
}

TEST(TextCodecDeathTest, ConversionsStillWorkInStaticDestructorsAtExit) {
  // The converters kept for the main thread are closed before the static
  // objects are destroyed; a driver's Deinit logging from a destructor then
  // still converts.
  EXPECT_EXIT(
      {
        static struct Late {
          ~Late() { std::_Exit(Utf8FromWide(kWide) == kUtf8 ? 7 : 8); }
        } late;
        (void)late;
        (void)WideFromUtf8(kUtf8);
        std::exit(0);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(TextCodec, ThreadsConvertAtOnce) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string suffix = std::to_string(t * 10000 + i);
        const std::u16string wideSuffix(suffix.begin(), suffix.end());
        if (WideFromUtf8(kUtf8 + suffix) != kWide + wideSuffix) ++wrong;
        if (Cp1251FromWide(kWide + wideSuffix) != kCp1251 + suffix) ++wrong;
        if (WideFromCp866(kCp866 + suffix) != kWide + wideSuffix) ++wrong;
        if (i % 100 == 0 && WideFromUtf8("\xff") != u"?") ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace ce::text
