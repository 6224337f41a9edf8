/*
 * Runs built-in tunes through TunePlayer without a timer, calling OnInterrupt directly and
 * checking the actions and periods it returns. Three tests collect a whole tune with PlayOut; the
 * last drives its own player so that it can load a second tune midway.
 */
#include "drivers/realtime/tune_player.h"

#include <gtest/gtest.h>

#include <vector>

namespace realtime {
namespace {

using Action = TunePlayer::Action;

// Plays a tune to its end and returns every action.
std::vector<TunePlayer::Tick> PlayOut(std::uint8_t number) {
  TunePlayer player;
  player.Load(BuiltInTune(number));
  // The cap of 100000 ticks stops the loop even if a tune never ends.
  std::vector<TunePlayer::Tick> ticks;
  while (player.Playing() && ticks.size() < 100000) ticks.push_back(player.OnInterrupt());
  return ticks;
}

TEST(TunePlayer, JobBeepTogglesNinetyNineTimesThenEnds) {
  const std::vector<TunePlayer::Tick> ticks = PlayOut(1);
  ASSERT_EQ(ticks.size(), 100u);
  for (std::size_t i = 0; i < 99; ++i) EXPECT_EQ(ticks[i].action, Action::Toggle) << i;
  EXPECT_EQ(ticks[99].action, Action::End);
}

TEST(TunePlayer, EntriesChangePeriodAndRestsHoldTheLine) {
  const std::vector<TunePlayer::Tick> ticks = PlayOut(3);
  // (200,1200,rest) (200,700,tone) (200,1200,rest) (200,700,tone) (200,10000,rest), end
  ASSERT_EQ(ticks.size(), 1200u + 700 + 1200 + 700 + 10000);
  EXPECT_EQ(ticks[0].action, Action::Hold);
  // Index 1199 is the 1200th interrupt: it uses up the rest and already brings the tone's period.
  EXPECT_EQ(ticks[1199].action, Action::NextPeriod);
  EXPECT_EQ(ticks[1199].period, 200u);
  EXPECT_EQ(ticks[1200].action, Action::Toggle);
  EXPECT_EQ(ticks.back().action, Action::End);
}

TEST(TunePlayer, OpeningScaleWalksItsPeriods) {
  const std::vector<TunePlayer::Tick> ticks = PlayOut(0);
  std::vector<std::uint32_t> periods;
  for (const TunePlayer::Tick& t : ticks)
    if (t.action == Action::NextPeriod) periods.push_back(t.period);
  // Nine entries give eight periods, because no tick reports the first one; FirstPeriod does.
  EXPECT_EQ(periods, (std::vector<std::uint32_t>{225, 200, 175, 150, 175, 200, 225, 250}));
  EXPECT_EQ(ticks.size(), 9u * 200);
}

TEST(TunePlayer, NewTuneReplacesThePlayingOne) {
  TunePlayer player;
  player.Load(BuiltInTune(2));
  for (int i = 0; i < 500; ++i) player.OnInterrupt();
  player.Load(BuiltInTune(1));
  EXPECT_EQ(player.CurrentEntry(), 0u);
  EXPECT_EQ(player.FirstPeriod(), 500u);
  int interrupts = 0;
  while (player.Playing()) {
    player.OnInterrupt();
    ++interrupts;
  }
  // A full 100 shows that the 500 earlier interrupts did not shorten the new tune.
  EXPECT_EQ(interrupts, 100);
  EXPECT_EQ(player.OnInterrupt().action, Action::Idle);
}

}  // namespace
}  // namespace realtime
