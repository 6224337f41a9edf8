// The front panel of a booted device, driven as an operator drives it: the
// keyboard (`ploven-device keys`) and the button (`ploven-device panel
// button ...`, or the mechanism's panel socket directly where a person's
// hand is too slow for the command). After each step the saved screen is
// compared pixel for pixel with the drawing the menu must show, made here
// from the menu's places (title at 2,2; lines 11 pixels apart from y = 20;
// the arrow six columns wide) and the status screen's fonts. The settings a
// step saves are read back from CFG.ini, the paper from the roll, the cut
// pieces and the job traces.
//
// PLOVEN_PANEL_TEST_OUT=DIR keeps the saved screens in DIR for a look.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <source_location>
#include <string>
#include <vector>

#include "tests/boot/running_device.h"

namespace panel_test {

inline constexpr int kWidth = 320;
inline constexpr int kHeight = 240;

extern const std::vector<std::u16string> kEnglishTop;
extern const std::vector<std::u16string> kRussianTop;

// RGB pixels, row by row.
using Image = std::vector<std::uint32_t>;

// The screen the menu must show: grey, the title, the lines, the arrow.
class Drawing {
 public:
  explicit Drawing(bool english);
  void Text(const std::u16string& text, int x, int y, int heightDelta = 5);
  void Arrow(int level);
  // Pixels of the screen that differ from the drawing where it matters; -1
  // for a screen of another size.
  int Differences(const Image& screen) const;
  int FirstDifference(const Image& screen) const;
  // Only the title's rows count: any screen of the menu in this language.
  Drawing TitleOnly() const;

 private:
  Image pixels_;
  std::vector<bool> care_;
};

// Level 0 with the cursor on entry `cursor` of `top`.
Drawing TopLevel(const std::vector<std::u16string>& top, bool english, int cursor);
// Level 1: the top entry and its children from the child cursor on.
Drawing ChildLevel(const std::u16string& top, const std::vector<std::u16string>& children, bool english,
                   int cursor);
// Level 2: the top entry, the child and its lines from the cursor on.
Drawing ThirdLevel(const std::u16string& top, const std::u16string& child,
                   const std::vector<std::u16string>& lines, bool english, int cursor);

// The value of a key of CFG.ini ("" when absent).
std::string IniValue(const std::string& ini, const std::string& key);
// The keys of CFG.ini in their order; empty unless every line is KEY=VALUE
// of printable text and the file ends with a line end.
std::vector<std::string> IniKeys(const std::string& ini);

int EditDistance(const std::string& a, const std::string& b);

// A PNG's width, height and RGB pixels; false when it cannot be read.
bool ReadPngFile(const std::string& path, int* width, int* height, Image* pixels);

// A printed job as its trace tells it: the number and the text drawn.
struct PrintedJob {
  unsigned number = 0;
  std::string text;  // UTF-8
};

class FrontPanel : public ::testing::Test {
 protected:
  void Boot(const std::vector<std::string>& options = {});

  Image Save(const std::string& name);
  // Waits until the screen shows exactly the drawing.
  void ExpectScreen(const Drawing& drawing, const std::string& name,
                    std::chrono::seconds limit = std::chrono::seconds(30),
                    std::source_location where = std::source_location::current());
  // True when the screen shows the menu's title (either language).
  bool MenuShown();
  // Leaves the menu with Escape, one key at a time, until its title is gone.
  void LeaveMenu(std::source_location where = std::source_location::current());

  void Key(const std::string& keys);
  void Panel(const std::vector<std::string>& words);
  // Pressed and released through the panel socket from this process: a
  // helper process that oversleeps on a loaded machine would make it long.
  void ShortPress();
  // One request straight to the mechanism's panel socket ("button press").
  bool PanelSocket(const std::string& request);

  std::string Ini() const;
  // Sends a job to the raw print port.
  void SendJob(const std::string& bytes);

  // The engine's count of lines on the roll and of cut pieces.
  void PaperCounts(long* lines, long* pieces) const;
  // Waits until the roll stands still (no job or feed is printing).
  void WaitForPaperAtRest(std::source_location where = std::source_location::current());
  // Cut pieces in the paper folder, oldest first.
  std::vector<std::string> Pieces() const;
  // The printed jobs of the job traces, in the order they ended.
  std::vector<PrintedJob> PrintedJobs() const;
  // Waits until a printed job's text holds `text`.
  bool WaitForPrinted(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(120),
                      std::source_location where = std::source_location::current());
  // Printed jobs whose text holds `text`.
  int TimesPrinted(const std::string& text) const;

  // The status line texts shown since `mark` (a size of run/debug.log,
  // DebugLogSize()), in order.
  std::size_t DebugLogSize() const;
  std::vector<std::string> StatusShown(std::size_t mark) const;

  // The spooler still runs as the one process the device started, the
  // watchdog never stopped it, and CFG.ini holds every setting.
  void ExpectSpoolerUnharmed(std::source_location where = std::source_location::current());

  boot_test::RunningDevice device;
  std::vector<pid_t> bootSpooler_;     // the spooler's pid after boot
  std::vector<std::string> bootKeys_;  // CFG.ini's keys after boot
};

}  // namespace panel_test
