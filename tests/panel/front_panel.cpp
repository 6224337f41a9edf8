/*
 * Builds pixel-exact drawings of the menu screens a booted device should show, and drives that
 * device by keys, panel commands and print jobs. A Drawing holds the expected pixels and a mask of
 * those that count. ExpectScreen saves the real screen as a PNG until it agrees with the Drawing
 * or the time is up. Boot has to come first: it records the spooler's process ids and the settings
 * keys that ExpectSpoolerUnharmed compares with at the end. What was printed is read back from the
 * piece and trace files in the device's paper folder.
 */
#include "tests/panel/front_panel.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "platform/gdi/font_test_support.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/device_root.h"
#include "platform/mech/panel_command.h"

namespace panel_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using boot_test::ReadFile;
using boot_test::WaitFor;

namespace {

// Packed as 0xRRGGBB with the top byte zero, as ReadPngFile packs the screen, so whole pixels can
// be compared with one test.
constexpr std::uint32_t kGrey = 0xD0D0D0;
constexpr std::uint32_t kWhite = 0xFFFFFF;
// The title's rows: "MENU:" at y = 2 in the larger font.
constexpr int kTitleRows = 18;

}  // namespace

// "Exit" stands here twice, so entries are told apart by their index, which is also the cursor
// that TopLevel takes. The space after "Brightness" is part of the text that is rendered.
const std::vector<std::u16string> kEnglishTop = {u"Language",
                                                 u"Exit",
                                                 u"Com-port setup",
                                                 u"Network setup",
                                                 u"LOGO",
                                                 u"Brightness ",
                                                 u"Cutting",
                                                 u"End paper sensor",
                                                 u"Print current param",
                                                 u"Set default param",
                                                 u"Debug",
                                                 u"Long testing",
                                                 u"Exit"};
// The same 13 entries in the order of the English list, so one index means the same entry in both
// languages.
const std::vector<std::u16string> kRussianTop = {u"Language",
                                                 u"Выход из меню",
                                                 u"Установки COM-порта",
                                                 u"Установки TCP/IP",
                                                 u"LOGO",
                                                 u"Яркость печати",
                                                 u"Отрезка",
                                                 u"Датчик конца бумаги",
                                                 u"Печать текущих настроек",
                                                 u"Установки по умолчанию",
                                                 u"Отладка",
                                                 u"Тестовый прогон",
                                                 u"Выход из меню"};

// Returns false when the file cannot be opened or decoded. The outputs are written only after
// decoding has succeeded, so on failure they keep their old values.
bool ReadPngFile(const std::string& path, int* width, int* height, Image* pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Has to be set before PNG_IMAGE_SIZE, which derives the buffer's size from it. libpng converts
  // whatever the file holds to three bytes a pixel, and the row stride of 0 below means rows
  // without padding.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  pixels->resize(rgb.size() / 3);
  for (std::size_t i = 0; i < pixels->size(); ++i)
    (*pixels)[i] = (std::uint32_t{rgb[3 * i]} << 16) | (std::uint32_t{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2];
  return true;
}

// The whole screen starts grey and counted, so ink left over from an earlier screen is a
// difference even where nothing is drawn.
Drawing::Drawing(bool english) : pixels_(kWidth * kHeight, kGrey), care_(kWidth * kHeight, true) {
  Text(english ? u"MENU:" : u"МЕНЮ:", 2, 2, 0);
}

// Writes the text's whole box, background included, so it replaces what was drawn there before.
// Only the right and bottom edges are clipped: x and y must not be negative.
void Drawing::Text(const std::u16string& text, int x, int y, int heightDelta) {
  const ce::testing::TextInk ink = ce::testing::RenderScreenText(text, heightDelta);
  for (int dy = 0; dy < ink.height; ++dy)
    for (int dx = 0; dx < ink.width; ++dx)
      if (x + dx < kWidth && y + dy < kHeight) {
        pixels_[(y + dy) * kWidth + x + dx] = ink.ink[dy * ink.width + dx] ? kWhite : kGrey;
        // Takes back a column that an earlier text, ending just left of this one, had excluded
        // from the comparison.
        care_[(y + dy) * kWidth + x + dx] = true;
      }
  // A glyph's ink may reach one column past its advance (an 'r'): that
  // column is the text's, not the menu's.
  for (int dy = 0; dy < ink.height && y + dy < kHeight; ++dy)
    if (x + ink.width < kWidth) care_[(y + dy) * kWidth + x + ink.width] = false;
}

// A triangle pointing right: column i runs from 20 + i to 32 - i at level 0, so the columns are
// 13, 11, 9, 7, 5 and 3 pixels high. Each level moves it 10 right and 11 down, to the row where
// that level's list begins. Unlike Text it does not clip, so the level must keep it on the screen.
void Drawing::Arrow(int level) {
  for (int i = 0; i < 6; ++i)
    for (int y = 20 + 11 * level + i; y <= 32 + 11 * level - i; ++y) {
      pixels_[y * kWidth + 10 * level + i] = kWhite;
      care_[y * kWidth + 10 * level + i] = true;
    }
}

// Gives -1 for an image of another size, including the empty one Save returns on failure. Callers
// must therefore test for 0 and not for "no more than 0", or a failed capture would pass.
int Drawing::Differences(const Image& screen) const {
  if (screen.size() != pixels_.size()) return -1;
  int n = 0;
  for (std::size_t i = 0; i < screen.size(); ++i) n += care_[i] && screen[i] != pixels_[i];
  return n;
}

// The index counts row by row, so x is the remainder and y the quotient by kWidth. An empty image
// gives -1, just as a matching one does.
int Drawing::FirstDifference(const Image& screen) const {
  for (std::size_t i = 0; i < screen.size() && i < pixels_.size(); ++i)
    if (care_[i] && screen[i] != pixels_[i]) return static_cast<int>(i);
  return -1;
}

// Rows from kTitleRows down stop counting, so the result matches any menu screen in that language
// whatever its entries are. The original drawing is left as it was.
Drawing Drawing::TitleOnly() const {
  Drawing title = *this;
  for (std::size_t i = kTitleRows * kWidth; i < care_.size(); ++i) title.care_[i] = false;
  return title;
}

// The arrow stays on the first row and the list moves under it: the entry at the cursor is drawn
// at y = 20, and up to four more follow 11 rows apart. Near the end fewer remain: cursor 11 of 13
// entries draws two.
Drawing TopLevel(const std::vector<std::u16string>& top, bool english, int cursor) {
  Drawing d(english);
  for (int i = 0; i < 5 && cursor + i < static_cast<int>(top.size()); ++i)
    d.Text(top[cursor + i], 10, 20 + 11 * i);
  d.Arrow(0);
  return d;
}

// The chosen top entry stays alone on the first row. Its children start one row lower and 10
// further right, at (20, 31), with the one at the cursor first and the arrow beside it.
Drawing ChildLevel(const std::u16string& top, const std::vector<std::u16string>& children, bool english,
                   int cursor) {
  Drawing d(english);
  d.Text(top, 10, 20);
  for (int i = 0; i < 5 && cursor + i < static_cast<int>(children.size()); ++i)
    d.Text(children[cursor + i], 20, 31 + 11 * i);
  d.Arrow(1);
  return d;
}

// Both parents keep a row each, so the lines start at (30, 42), again with the one at the cursor
// first.
Drawing ThirdLevel(const std::u16string& top, const std::u16string& child,
                   const std::vector<std::u16string>& lines, bool english, int cursor) {
  Drawing d(english);
  d.Text(top, 10, 20);
  d.Text(child, 20, 31);
  for (int i = 0; i < 5 && cursor + i < static_cast<int>(lines.size()); ++i)
    d.Text(lines[cursor + i], 30, 42 + 11 * i);
  d.Arrow(2);
  return d;
}

// The key is matched whole: LANG finds neither LANGUAGE=2 nor a key that merely ends in LANG. It
// goes into the pattern unescaped, so it must hold no regex characters. A missing key and an empty
// value both give "", and of duplicate keys the first wins.
std::string IniValue(const std::string& ini, const std::string& key) {
  std::smatch m;
  const std::regex line("(^|\n)" + key + "=([^\r\n]*)");
  return std::regex_search(ini, m, line) ? m[2].str() : "";
}

// Doubles as a check of the file's form: a single bad line, even a blank one, or a missing final
// newline gives an empty list. "LANG=1\r\nLOGO=2\n" gives LANG and LOGO, in file order.
std::vector<std::string> IniKeys(const std::string& ini) {
  std::vector<std::string> keys;
  if (ini.empty() || ini.back() != '\n') return {};
  static const std::regex line("([A-Z_0-9]+)=([\\x20-\\x7E]*)\r?");
  std::size_t start = 0;
  while (start < ini.size()) {
    // Always finds a newline, because the text was checked above to end in one.
    const std::size_t end = ini.find('\n', start);
    std::smatch m;
    const std::string text = ini.substr(start, end - start);
    if (!std::regex_match(text, m, line)) return {};
    keys.push_back(m[1]);
    start = end + 1;
  }
  return keys;
}

// The fewest single-byte insertions, removals and replacements that turn a into b: "cat" to "cart"
// is 1. Bytes are counted, not letters, so a letter of two bytes can cost 2.
int EditDistance(const std::string& a, const std::string& b) {
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int up = row[j];
      // row[j] still holds the value for the shorter prefix of a, row[j - 1] is already this
      // round's, and diagonal is the previous round's row[j - 1], saved before it was overwritten.
      // One row thus does the work of a full table.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// A failed assertion only leaves this method, so a caller that must not go on without a device has
// to check for a fatal failure itself.
void FrontPanel::Boot(const std::vector<std::string>& options) {
  const std::string missing = boot_test::MissingPrograms({"ploven-device", "wd_k", "KSpooler"});
  if (!missing.empty()) FAIL() << missing;
  ASSERT_TRUE(device.Start(options));
  ASSERT_TRUE(device.WaitForStart(1)) << device.Output();
  ce::host::SetDeviceRoot(device.root());
  bootSpooler_ = device.SpoolerPids();
  bootKeys_ = IniKeys(Ini());
  ASSERT_FALSE(bootKeys_.empty()) << Ini();
}

// Each call with the same name overwrites the same file, so polling leaves only the last screen.
// The result is empty when the screen could not be saved or read, or has another size.
Image FrontPanel::Save(const std::string& name) {
  const char* keep = std::getenv("PLOVEN_PANEL_TEST_OUT");
  const std::string path =
      keep != nullptr ? std::string(keep) + "/" + name + ".png" : device.root() + "/../" + name + ".png";
  Image image;
  int width = 0, height = 0;
  std::string error;
  if (!ce::host::SaveScreenPng(path, &error) || !ReadPngFile(path, &width, &height, &image) ||
      width != kWidth || height != kHeight)
    image.clear();
  return image;
}

// A count of -1 in the message means the last polled screen could not be compared at all. The
// position comes from one more capture after the wait, so it may belong to a later screen than the
// count.
void FrontPanel::ExpectScreen(const Drawing& drawing, const std::string& name, std::chrono::seconds limit,
                              std::source_location where) {
  SCOPED_TRACE(::testing::Message() << where.file_name() << ":" << where.line() << " " << name);
  int wrong = -1;
  const bool shown = WaitFor(
      [&] {
        wrong = drawing.Differences(Save(name));
        return wrong == 0;
      },
      limit, name, where);
  const int first = drawing.FirstDifference(Save(name));
  EXPECT_TRUE(shown) << wrong << " pixels differ from the expected drawing, the first at (" << first % kWidth
                     << ", " << first / kWidth << ")";
}

// Tries both languages, so it works whichever one the settings currently select. The two title
// drawings are made once, on the first call.
bool FrontPanel::MenuShown() {
  static const Drawing english = Drawing(true).TitleOnly();
  static const Drawing russian = Drawing(false).TitleOnly();
  const Image screen = Save("menu-shown");
  return english.Differences(screen) == 0 || russian.Differences(screen) == 0;
}

void FrontPanel::LeaveMenu(std::source_location where) {
  // Three levels at most; each Escape is read before the next is typed.
  for (int i = 0; i < 6 && MenuShown(); ++i) {
    // Captured before the key is sent, since the wait below recognises a read Escape by the screen
    // changing.
    const Image before = Save("leaving");
    Key("{Esc}");
    WaitFor([&] { return Save("leaving") != before; }, 30s, "the menu reading an Escape", where);
  }
  EXPECT_TRUE(WaitFor([&] { return !MenuShown(); }, 30s, "the main screen after leaving the menu", where));
}

void FrontPanel::Key(const std::string& keys) {
  std::string output;
  ASSERT_EQ(device.Command({"keys", keys}, &output), 0) << output;
}

void FrontPanel::Panel(const std::vector<std::string>& words) {
  std::vector<std::string> args = {"panel"};
  args.insert(args.end(), words.begin(), words.end());
  std::string output;
  ASSERT_EQ(device.Command(args, &output), 0) << output;
}

void FrontPanel::ShortPress() {
  // The menu reads the button every 100 ms, behind the input's debounce and
  // the engine's sensor thread: on a loaded machine a 0.3 s press was not
  // seen. A press is long only from a second on.
  ASSERT_TRUE(PanelSocket("button press"));
  std::this_thread::sleep_for(600ms);
  ASSERT_TRUE(PanelSocket("button release"));
}

// Success is judged by the start of the reply alone, so "ok" must come first in it and without
// spaces.
bool FrontPanel::PanelSocket(const std::string& request) {
  const std::string path = device.root() + "/run/panel.sock";
  return ce::host::PanelRequest(path, request).rfind("{\"ok\":true", 0) == 0;
}

std::string FrontPanel::Ini() const { return ReadFile(device.ObjectStore("ResidentFlash/CFG.ini")); }

void FrontPanel::SendJob(const std::string& bytes) {
  ASSERT_TRUE(boot_test::SendToPort(9100 + device.portOffset(), bytes));
}

// A count that is not found in the state text is returned as -1.
void FrontPanel::PaperCounts(long* lines, long* pieces) const {
  std::string output;
  device.Command({"panel", "state"}, &output);
  std::smatch m;
  *lines = std::regex_search(output, m, std::regex("\"linesOnRoll\":([0-9]+)")) ? std::stol(m[1]) : -1;
  *pieces = std::regex_search(output, m, std::regex("\"pieces\":([0-9]+)")) ? std::stol(m[1]) : -1;
}

// Rest means two readings 2 s apart with the same line and piece counts. The different starting
// values force the first round: with 40 lines and 2 pieces already at rest, the first reading
// differs from -1 and the second agrees, so it returns after about 4 s.
void FrontPanel::WaitForPaperAtRest(std::source_location where) {
  long lines = -1, pieces = -1;
  long seenLines = -2, seenPieces = -2;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (lines != seenLines || pieces != seenPieces) {
    seenLines = lines;
    seenPieces = pieces;
    std::this_thread::sleep_for(2s);
    PaperCounts(&lines, &pieces);
    if (std::chrono::steady_clock::now() > deadline) {
      // Reported at the caller's line and not fatal, so the test goes on after it.
      ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << "the paper never stood still";
      return;
    }
  }
}

// Sorted by path. roll.png is not counted as a piece, and a paper folder that does not exist gives
// an empty list.
std::vector<std::string> FrontPanel::Pieces() const {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(device.root() + "/paper", ec))
    if (entry.path().extension() == ".png" && entry.path().filename() != "roll.png")
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<PrintedJob> FrontPanel::PrintedJobs() const {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(device.root() + "/paper/trace", ec))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  // "<ended ms>-<job>.json": the same number of digits for years to come.
  std::sort(files.begin(), files.end());
  std::vector<PrintedJob> jobs;
  for (const std::string& file : files) {
    const nlohmann::json trace = nlohmann::json::parse(ReadFile(file), nullptr, false);
    // A trace that does not parse, such as one still being written, is passed over. A caller that
    // polls meets it again on the next round.
    if (trace.is_discarded()) continue;
    PrintedJob job;
    const std::string label = trace.value("job", std::string());
    // A label that is empty or holds anything but digits gives job number 0.
    job.number = label.find_first_not_of("0123456789") == std::string::npos && !label.empty()
                     ? static_cast<unsigned>(std::stoul(label))
                     : 0;
    // Text steps are joined with nothing between them, so a search can find words that were
    // printed in several steps.
    for (const auto& step : trace.value("steps", nlohmann::json::array()))
      if (step.value("kind", std::string()) == "text") job.text += step.value("text", std::string());
    jobs.push_back(job);
  }
  return jobs;
}

// Counts jobs, not occurrences: a job that holds the text twice adds 1.
int FrontPanel::TimesPrinted(const std::string& text) const {
  int n = 0;
  for (const PrintedJob& job : PrintedJobs()) n += job.text.find(text) != std::string::npos;
  return n;
}

// Looks at all traces, old ones too, so it returns at once if an earlier job held the text. The
// text should be unique to the job waited for.
bool FrontPanel::WaitForPrinted(const std::string& text, std::chrono::seconds limit,
                                std::source_location where) {
  return WaitFor([&] { return TimesPrinted(text) > 0; }, limit, "a printed job with \"" + text + "\"", where);
}

std::size_t FrontPanel::DebugLogSize() const { return ReadFile(device.root() + "/run/debug.log").size(); }

// Takes a mark from DebugLogSize, read before the action under test, and gives the texts logged
// since, in order and with repeats. A mark beyond the log's end gives none.
std::vector<std::string> FrontPanel::StatusShown(std::size_t mark) const {
  const std::string log = ReadFile(device.root() + "/run/debug.log");
  std::vector<std::string> texts;
  static const std::regex kStatus("STATUS: ([^\r\n]*)");
  for (auto it = std::sregex_iterator(log.begin() + static_cast<long>(std::min(mark, log.size())), log.end(),
                                      kStatus);
       it != std::sregex_iterator(); ++it)
    texts.push_back((*it)[1]);
  return texts;
}

// A restart would show as a second STRT line or as other process ids than Boot saw. Of the
// settings only the keys and their order are compared, so a test may change values. A damaged file
// gives no keys and fails, because Boot made sure that its own list was not empty.
void FrontPanel::ExpectSpoolerUnharmed(std::source_location where) {
  SCOPED_TRACE(::testing::Message() << where.file_name() << ":" << where.line());
  int starts = 0;
  for (const boot_test::LogLine& line : device.EventLog()) starts += line.code == "STRT";
  EXPECT_EQ(starts, 1) << "the spooler started again";
  for (const boot_test::LogLine& line : device.WatchdogLog())
    EXPECT_NE(line.code, "ZAVS") << "the watchdog found the liveness file stale: " << line.text;
  EXPECT_EQ(device.SpoolerPids(), bootSpooler_);
  EXPECT_EQ(IniKeys(Ini()), bootKeys_) << Ini();
}

}  // namespace panel_test
