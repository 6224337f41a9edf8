// Golden paper: every job of golden_jobs.txt is printed with ploven-render
// and its paper compared dot for dot, piece by piece and cut by cut,
// with the pictures in expected/, which were looked at once by a person.
//
// With PLOVEN_GOLDEN_UPDATE=1 (tests/golden/regenerate) the pictures of the
// jobs whose paper changed are rewritten instead, and old | new | difference
// is written to the diff folder for each changed piece.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>

#include "tests/golden/golden_paper.h"

namespace golden {
namespace {

namespace fs = std::filesystem;

const std::string kTable = GOLDEN_DIR "/golden_jobs.txt";
const std::string kJobs = GOLDEN_DIR "/jobs";
const std::string kExpected = GOLDEN_DIR "/expected";
const std::string kDiffs = GOLDEN_DIFF_DIR;
const std::string kRenderer = PLOVEN_BIN_DIR "/ploven-render";
const std::string kFactorySettings = PLOVEN_BIN_DIR "/device-template/objstore/ResidentFlash/CFG.ini";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Updating() {
  const char* update = std::getenv("PLOVEN_GOLDEN_UPDATE");
  return update != nullptr && std::string(update) == "1";
}

std::string TableError() {
  std::string error;
  ReadJobTable(kTable, kJobs, &error);
  return error;
}

std::vector<GoldenJob> Jobs() {
  std::string error;
  std::vector<GoldenJob> jobs = ReadJobTable(kTable, kJobs, &error);
  return error.empty() ? jobs : std::vector<GoldenJob>{};
}

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/ploven-golden-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string DiffPath(const std::string& job, std::size_t piece) {
  return kDiffs + "/" + job + "." + std::to_string(piece) + ".diff.png";
}

// Whether the pieces printed now are the expected ones: same number, same
// cuts, same pixels. Writes a diff picture of every piece that differs and
// says what differs in `report`.
bool SamePaper(const GoldenJob& job, const std::vector<Piece>& pieces,
               const std::vector<std::string>& expected, std::string* report) {
  bool same = pieces.size() == expected.size();
  if (!same)
    *report += std::to_string(pieces.size()) + " pieces of paper, expected " +
               std::to_string(expected.size()) + "\n";
  fs::create_directories(kDiffs);
  for (std::size_t k = 0; k < std::max(pieces.size(), expected.size()); ++k) {
    const Picture old = k < expected.size() ? ReadPicture(expected[k]) : Picture{};
    const Picture now = k < pieces.size() ? ReadPicture(pieces[k].path) : Picture{};
    const std::string name = k < pieces.size() ? ExpectedName(job.name, k + 1, pieces[k].kind) : "";
    if (k < expected.size() && k < pieces.size() && fs::path(expected[k]).filename() != name) {
      same = false;
      *report += "piece " + std::to_string(k + 1) + " is " + name + ", expected " +
                 fs::path(expected[k]).filename().string() + "\n";
    }
    const std::size_t different = DifferentPixels(old, now);
    if (different != 0) {
      same = false;
      const std::string diff = DiffPath(job.name, k + 1);
      WriteDiffPicture(old, now, diff);
      *report += "piece " + std::to_string(k + 1) + ": " + std::to_string(different) + " pixels differ (" +
                 std::to_string(old.width) + "x" + std::to_string(old.height) + " expected, " +
                 std::to_string(now.width) + "x" + std::to_string(now.height) +
                 " now); old | new | difference: " + diff + "\n";
    }
  }
  return same;
}

class GoldenPaper : public ::testing::TestWithParam<GoldenJob> {};

TEST_P(GoldenPaper, PrintsTheExpectedPaper) {
  const GoldenJob& job = GetParam();
  SCOPED_TRACE(kTable + ":" + std::to_string(job.line) + ": " + job.behaviour);
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  std::string error;
  const std::string settings = GoldenSettings(ReadText(kFactorySettings), job.settings);
  const std::vector<Piece> pieces = Render(kRenderer, job.bytes, settings, folder.path(), &error);
  ASSERT_FALSE(pieces.empty()) << error;
  const std::vector<std::string> expected = ExpectedFiles(kExpected, job.name);

  std::string report;
  const bool same = SamePaper(job, pieces, expected, &report);
  if (Updating()) {
    if (same) return;
    for (const std::string& file : expected) fs::remove(file);
    for (std::size_t k = 0; k < pieces.size(); ++k)
      fs::copy_file(pieces[k].path, kExpected + "/" + ExpectedName(job.name, k + 1, pieces[k].kind),
                    fs::copy_options::overwrite_existing);
    std::cout << (expected.empty() ? "new: " : "changed: ") << job.name << " (" << job.behaviour << ")\n"
              << report;
    return;
  }
  ASSERT_FALSE(expected.empty()) << "no expected paper for " << job.name << ": run tests/golden/regenerate "
                                 << job.name << ", look at the picture and commit it";
  EXPECT_TRUE(same) << report << "If the change is intended: tests/golden/regenerate " << job.name;
}

std::string RowName(const ::testing::TestParamInfo<GoldenJob>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Jobs, GoldenPaper, ::testing::ValuesIn(Jobs()), RowName);

TEST(GoldenTable, IsReadableAndEveryExpectedPictureHasItsRow) {
  ASSERT_EQ(TableError(), "");
  const std::vector<GoldenJob> jobs = Jobs();
  EXPECT_GE(jobs.size(), 1u);
  static const std::regex kExpectedName(R"(([A-Za-z0-9_]+)\.\d+\.[a-z-]+\.png)");
  for (const auto& entry : fs::directory_iterator(kExpected)) {
    const std::string name = entry.path().filename().string();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(name, match, kExpectedName)) << name << " is no expected picture's name";
    const bool hasRow =
        std::any_of(jobs.begin(), jobs.end(), [&](const GoldenJob& j) { return j.name == match[1]; });
    if (!hasRow && Updating()) {
      fs::remove(entry.path());
      std::cout << "removed: " << name << " (its row is gone)\n";
      continue;
    }
    EXPECT_TRUE(hasRow) << name << " belongs to no row of " << kTable;
  }
}

// The table's own notation, on a small fixture.
TEST(GoldenTable, EscapesGiveTheirBytesAndBadOnesAreRefused) {
  struct Case {
    const char* text;
    std::string bytes;  // empty: refused
  };
  const Case cases[] = {
      {R"(\eE\r\n\f\t\\)", std::string("\x1b"
                                       "E\r\n\f\t\\")},
      {R"(\x00\xfF\x1b)", std::string("\x00\xff\x1b", 3)},
      {R"(a\0b)", std::string("a\0b", 3)},
      {R"(\x4)", ""},
      {R"(\q)", ""},
      {"end\\", ""},
  };
  for (const Case& c : cases) {
    std::string bytes = "sentinel", error;
    const bool ok = Unescape(c.text, &bytes, &error);
    EXPECT_EQ(ok, !c.bytes.empty()) << c.text << ": " << error;
    if (ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

// A table of one row, written to a file, as ReadJobTable reads it: the
// row it gives, or its complaint with the row's place.
TEST(GoldenTable, RowsAreReadAndBadRowsAreNamed) {
  struct Case {
    const char* row;
    const char* error;  // what the message after "FILE:LINE: " says, or "" when the row is good
  };
  const Case cases[] = {
      {"ok | pins it | - | \\eEa | b", ""},
      {"ok | pins it | LOGO=2,CUTSHEETFEEDERMODE=0 | x", ""},
      {"ok | pins it | x", "a row is NAME"},
      {"bad-name | pins it | - | x", "the name"},
      {"ok |  | - | x", "the row names no behaviour"},
      {"ok | pins it | LOGO | x", "settings are"},
      {"ok | pins it | - | @missing.prn", "missing.prn cannot be read"},
      {"ok | pins it | - | \\q", "unknown escape"},
  };
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string table = folder.path() + "/table.txt";
  for (const Case& c : cases) {
    std::ofstream(table) << "# a comment\n\n" << c.row << "\n";
    std::string error;
    const std::vector<GoldenJob> jobs = ReadJobTable(table, folder.path(), &error);
    if (*c.error == '\0') {
      ASSERT_EQ(error, "") << c.row;
      ASSERT_EQ(jobs.size(), 1u) << c.row;
      EXPECT_EQ(jobs[0].name, "ok");
      EXPECT_EQ(jobs[0].line, 3);
    } else {
      EXPECT_TRUE(jobs.empty()) << c.row;
      const std::string prefix = table + ":3: ";
      EXPECT_EQ(error.rfind(prefix, 0), 0u) << c.row << ": " << error;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.row << ": " << error;
    }
  }
  // The job is everything after the third bar, bars and escapes included.
  std::ofstream(table) << "ok | pins it | LOGO=2 | \\eEa | b\n";
  std::string error;
  const std::vector<GoldenJob> jobs = ReadJobTable(table, folder.path(), &error);
  ASSERT_EQ(jobs.size(), 1u) << error;
  EXPECT_EQ(jobs[0].bytes,
            "\x1b"
            "Ea | b");
  EXPECT_EQ(jobs[0].settings, std::vector<std::string>{"LOGO=2"});
  // Two rows of one name.
  std::ofstream(table) << "ok | a | - | x\nok | b | - | y\n";
  EXPECT_TRUE(ReadJobTable(table, folder.path(), &error).empty());
  EXPECT_NE(error.find("used twice"), std::string::npos) << error;
}

TEST(GoldenTable, SettingsAreTheFactoryOnesWithoutLogoAndTheRowsChanges) {
  const std::string factory = "LANG=1\nLOGO=2\nCUTSHEETFEEDERMODE=1\n";
  EXPECT_EQ(GoldenSettings(factory, {}), "LANG=1\nLOGO=0\nCUTSHEETFEEDERMODE=1\n");
  EXPECT_EQ(GoldenSettings(factory, {"LOGO=3", "CUTSHEETFEEDERMODE=0"}),
            "LANG=1\nLOGO=3\nCUTSHEETFEEDERMODE=0\n");
  // A key the factory file lacks is added; a key is matched whole (LANG is not LANGUAGE).
  EXPECT_EQ(GoldenSettings(factory, {"LANGUAGE=2"}), "LANG=1\nLOGO=0\nCUTSHEETFEEDERMODE=1\nLANGUAGE=2\n");
}

}  // namespace
}  // namespace golden
