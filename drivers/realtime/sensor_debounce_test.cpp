/*
 * Feeds DebounceSensors made-up port E readings, with a lambda in place of the wait and second
 * read. One test checks the resulting flags case by case, the other the order and number of
 * rereads.
 */
#include "drivers/realtime/sensor_debounce.h"

#include <gtest/gtest.h>

#include <vector>

namespace realtime {
namespace {

constexpr std::uint32_t Line(int n) { return 1u << n; }

TEST(SensorDebounce, ChangeIsTakenOnlyWhenTheSecondReadingAgrees) {
  struct Case {
    const char* name;
    std::uint32_t first, second;
    SensorFlags before, after;
  };
  const SensorFlags none{};
  SensorFlags lidClosed{};
  lidClosed[2] = 1;
  SensorFlags lidAndPaperOut = lidClosed;
  lidAndPaperOut[6] = 1;
  const Case cases[] = {
      {"lid closes", Line(2), Line(2), none, lidClosed},
      {"lid drops for less than the wait", 0, Line(2), lidClosed, lidClosed},
      {"lid opens", 0, 0, lidClosed, none},
      {"paper break while the lid glitches", Line(6), Line(2) | Line(6), lidAndPaperOut, lidAndPaperOut},
      {"paper break appears", Line(2) | Line(6), Line(2) | Line(6), lidClosed, lidAndPaperOut},
      {"cutter home switch is not a sensor", Line(0), Line(0), none, none},
  };
  for (const Case& c : cases) {
    SensorFlags flags = c.before;
    // Every reread in a case returns the same second value: with first 0 and second Line(2), the
    // lid's flag stays 1.
    DebounceSensors(flags, c.first, [&] { return c.second; });
    EXPECT_EQ(flags, c.after) << c.name;
  }
}

TEST(SensorDebounce, RereadsOncePerChangedInputInButtonFirstOrder) {
  SensorFlags flags{};
  // The first reread lacks E1, so looking at E1 before E3 would leave its flag at 0.
  std::vector<std::uint32_t> rereads = {Line(3), Line(3) | Line(1)};
  std::size_t calls = 0;
  // E3 and E1 differ from their flags; E3 is looked at first.
  DebounceSensors(flags, Line(3) | Line(1), [&] { return rereads[calls++]; });
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(flags[3], 1);
  EXPECT_EQ(flags[1], 1);
  // The flags now match the reading, so this pass must leave the count at 0.
  calls = 0;
  DebounceSensors(flags, Line(3) | Line(1), [&] { return rereads[calls++]; });
  EXPECT_EQ(calls, 0u) << "unchanged inputs are not read again";
}

}  // namespace
}  // namespace realtime
