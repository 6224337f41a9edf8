#include "spooler/render/text_language.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "spooler/base/settings.h"
#include "spooler/base/status_display.h"
#include "spooler/program/print_timer.h"
#include "spooler/render/escape_commands.h"
#include "spooler/render/job_framing.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"
#include "spooler/render/text_layout.h"
#include "spooler/testing/fake_printer.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

using namespace std::string_literals;

// One call of the text layout, with the state it was given.
struct Flush {
  std::string text;
  int endOfLine;
  JobContext state;
};

std::vector<Flush> flushes;

std::string Hex(const std::string& bytes) {
  std::string hex;
  for (unsigned char c : bytes) {
    char two[4];
    std::snprintf(two, sizeof two, "%02X ", c);
    hex += two;
  }
  return hex;
}

// Stands in for the text layout: keeps the text and the attributes, and
// gives every drawn line the height of a 36-dot font (36 / 576 inch).
// Calls without text are not recorded.
void RecordFlush(JobContext& job, int endOfLine) {
  if (render.pendingTextCount == 0) return;
  if (!job.pageOpen) startPage(job);
  render.formFeedLast = 0;
  flushes.push_back({std::string(reinterpret_cast<const char*>(render.pendingText),
                                 static_cast<std::size_t>(render.pendingTextCount)),
                     endOfLine, job});
  job.lineHeight = 36.0f / 576.0f;
  render.pendingTextCount = 0;
}

class TextLanguageTest : public testing::SpoolerTest {
 protected:
  TextLanguageTest() {
    CreatePageSurface();
    Settings.lang = 0;
    Settings.cutSheetFeederMode = 0;
    flushes.clear();
    render.pTextFlush = &RecordFlush;
  }
  ~TextLanguageTest() override {
    if (render.jobContext.isOpen) endJob(render.jobContext);
  }

  // Prints `bytes` as a spooled job would be printed; returns the printer
  // calls of the job.
  std::string Print(const std::string& bytes) {
    flushes.clear();
    printer.Take();
    EXPECT_TRUE(beginJob(render.jobContext, static_cast<unsigned>(bytes.size())));
    if (!bytes.empty()) std::memcpy(render.jobContext.data, bytes.data(), bytes.size());
    printer.Take();
    interpretJob(render.jobContext);
    last = render.jobContext;
    last.data = nullptr;
    endJob(render.jobContext);
    return printer.Take();
  }

  // Runs only the byte loop over `bytes`, held in a buffer with guard bytes
  // that would show as text if they were read.
  void Loop(const std::string& bytes) {
    flushes.clear();
    job = JobContext{};
    job.pageOpen = 1;  // as the framing leaves it
    render.pendingTextCount = 0;
    buffer.assign(bytes.begin(), bytes.end());
    buffer.insert(buffer.end(), kGuard, kGuard + std::strlen(kGuard));
    job.data = buffer.data();
    job.length = static_cast<unsigned>(bytes.size());
    RunByteLoop(job, 0);
    FlushPendingText(job, 1);
    EXPECT_EQ(std::string(buffer.end() - std::strlen(kGuard), buffer.end()), kGuard) << "guard bytes changed";
  }

  // The text of all flushes, pieces joined with "|".
  static std::string Texts() {
    std::string all;
    for (const Flush& f : flushes) {
      if (f.text.empty()) continue;
      if (!all.empty()) all += "|";
      all += f.text;
    }
    return all;
  }
  static const Flush* LastText() {
    for (auto it = flushes.rbegin(); it != flushes.rend(); ++it) {
      if (!it->text.empty()) return &*it;
    }
    return nullptr;
  }

  static constexpr char kGuard[] = "GUARD";
  testing::FakePrinter printer;
  JobContext job;
  JobContext last;
  std::vector<std::uint8_t> buffer;
};

TEST_F(TextLanguageTest, ShortJobsAndTrailingNulBytes) {
  EXPECT_EQ(Print("AB"), "EndDoc; AbortDoc");
  EXPECT_TRUE(flushes.empty());
  EXPECT_EQ(Print(std::string("AB") + std::string(10, '\0')), "EndDoc; AbortDoc");

  // Three letters and ten NULs: the NULs are cut and the letters printed as
  // the last line (one line of 1.2 × 36 / 576 inch = 28 rows).
  EXPECT_EQ(Print(std::string("ABC") + std::string(10, '\0')),
            "StartPage; Band 28 from 548; Length 28; EndPage; StartPage; EndDoc; AbortDoc");
  EXPECT_EQ(Texts(), "ABC");
  EXPECT_EQ(StatusLineText(), u"READY");
}

TEST_F(TextLanguageTest, MacroTagsBecomeBytes) {
  Print("<MACRO>Hello<!ESC 27,69>World");
  ASSERT_EQ(Texts(), "Hello|World");
  EXPECT_EQ(flushes[0].state.attributes.bold, 0);
  EXPECT_EQ(LastText()->state.attributes.bold, 1);

  // After an ESC ESC head the tag starts at byte 3; numbers are taken
  // modulo 256, other characters in the tag are skipped.
  Print("\x1B\x1B\x31<MACRO>A<!ESC x283;y69>B");
  EXPECT_EQ(Texts(), "A|B");
  EXPECT_EQ(LastText()->state.attributes.bold, 1);

  // Tags without ">" end at the job's end; an unknown tag is copied.
  Print("<MACRO><B>x<!ESC 27,69");
  EXPECT_EQ(Texts(), "<B>x");
  Print("<MACRO>abc<!SYN 01.01.20");
  EXPECT_EQ(Texts(), "abc");
}

TEST_F(TextLanguageTest, SynTagSetsTheClockByTheTimeOfDay) {
  struct Case {
    const char* tag;
    bool changed;
  };
  // The clock last shown reads 17.12.2026 10:00:10; only h:m:s count.
  const Case cases[] = {
      {"<!SYN 17.12.2026 10:00:00>", false},                                         // 10 s off
      {"<!SYN 17.12.2026 10:05:00>", true},  {"<!SYN 18.12.2027 10:00:30>", false},  // another day, same time
      {"<!SYN 17.12.2005 12:00:00>", false},                                         // year out of range
      {"<!SYN 31.02.2026 12:00:00>", false},                                         // no such day
      {"<!SYN 17.12.2026 99:00:00>", false},                                         // no such hour
  };
  for (const Case& c : cases) {
    ce::SYSTEMTIME now{};
    ce::GetSystemTime(&now);
    now.wYear = 2026, now.wMonth = 12, now.wDay = 17, now.wHour = 10, now.wMinute = 0, now.wSecond = 10;
    ASSERT_TRUE(ce::SetSystemTime(&now));
    shared.stCurrentTime = now;
    shared.bClockValid = 0;
    Print(std::string("<MACRO>") + c.tag + "Text");
    EXPECT_EQ(Texts(), "Text") << c.tag;
    ce::SYSTEMTIME after{};
    ce::GetSystemTime(&after);
    EXPECT_EQ(after.wHour != 10 || after.wMinute > 1, c.changed) << c.tag;
  }
}

TEST_F(TextLanguageTest, DeviceCommands) {
  struct Case {
    std::string job;
    const char* calls;
    const char* texts;
  };
  const Case cases[] = {
      // Cut 1 / no cut for the rest of the job, printed normally.
      {"\x1B\x1B"
       "1AB\n",
       "StartPage; Band 28 from 548; Length 28; EndPage; StartPage; Cut 1", "AB"},
      {"\x1B\x1B"
       "2AB\n",
       "StartPage; Band 28 from 548; Length 28; EndPage; StartPage", "AB"},
      // Feed: three LF of 1.2 × 1/16 inch end at row 84; no logo, no cut.
      {"\x1B\x1B"
       "3",
       "StartPage; Band 84 from 492; Length 84; EndPage", ""},
      {"\x1B\x1B"
       "3xyz",
       "StartPage; Band 84 from 492; Length 84; EndPage", ""},
      // Form feed with cut 1, cut 2, and with the logo; the rest is dropped.
      {"\x1B\x1B"
       "4",
       "StartPage; Band 0 from 576; Length 0; EndPage; Cut 1", ""},
      {"\x1B\x1B"
       "5text",
       "StartPage; Band 0 from 576; Length 0; EndPage; Cut 2", ""},
      {"\x1B\x1B"
       "7",
       "StartPage; Band 0 from 576; Length 0; EndPage; StartPage; Cut 1", ""},
      // HP-GL/2: the whole job goes to the HP-GL/2 reader, none of it is text.
      {"\x1B%0BIN;LB text\x03;", "StartPage; Band 0 from 576; Length 0; EndPage; StartPage", ""},
      // Unknown: the loop starts at byte 3.
      {"\x1B\x1B"
       "8AB",
       "StartPage; Band 28 from 548; Length 28; EndPage; StartPage", "AB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Print(c.job), std::string(c.calls) + "; EndDoc; AbortDoc") << c.job;
    EXPECT_EQ(Texts(), c.texts) << c.job;
  }
}

TEST_F(TextLanguageTest, ClockCommandComparesYearAndTimeOfDay) {
  struct Case {
    const char* text;
    bool changed;
  };
  const Case cases[] = {
      {"17.12.2026 10:00:00", false},  // 10 s off
      {"17.12.2027 10:00:10", true},   // a year off
      {"18.11.2026 10:00:10", false},  // day and month do not count
      {"17.12.2026 10:01:00", true},
      {"99.99.99999 99:99:99", false},  // nonsense never reaches the clock
      {"17.12", false},                 // cut short
      {"", false},
  };
  for (const Case& c : cases) {
    ce::SYSTEMTIME now{};
    ce::GetSystemTime(&now);
    now.wYear = 2026, now.wMonth = 12, now.wDay = 17, now.wHour = 10, now.wMinute = 0, now.wSecond = 10;
    ASSERT_TRUE(ce::SetSystemTime(&now));
    shared.bClockValid = 0;
    // The clock command prints nothing: no band, no logo, no cut.
    EXPECT_EQ(Print(std::string("\x1B\x1B"
                                "9") +
                    c.text),
              "StartPage; EndDoc; AbortDoc")
        << c.text;
    EXPECT_EQ(shared.bClockValid, 1);
    ce::SYSTEMTIME after{};
    ce::GetSystemTime(&after);
    EXPECT_EQ(after.wYear != 2026 || after.wMinute != 0, c.changed) << c.text;
  }
  // The job after it prints normally.
  Print("next\n");
  EXPECT_EQ(Texts(), "next");
}

TEST_F(TextLanguageTest, ControlCodesAndTextGathering) {
  struct Case {
    std::string bytes;
    const char* texts;
  };
  const Case cases[] = {
      {"AB\x09"
       "CD\x1B"
       "EF",
       "AB|F"},  // TAB drops the text up to the next ESC (ESC E)
      {"AB\x09"
       "CD",
       "ABD"},               // no ESC: the last byte is still read
      {"AB\x09", "AB"},      // a stray last byte is dropped
      {"\x1D\x1DV1", "V1"},  // GS V 1 prints V and 1
      {"A\x1D\x0B"
       "xx\x1B"
       "FB",
       "A|B"},  // a control after GS discards up to ESC
      {"A\x1D", "A"},
      {std::string("A\0\x08"
                   "B",
                   4),
       "AB"},
      {"A\rB\n", "A|B"},
  };
  for (const Case& c : cases) {
    Loop(c.bytes);
    EXPECT_EQ(Texts(), c.texts) << Hex(c.bytes);
  }

  // 300 characters: only 254 are gathered.
  Loop(std::string(300, 'x'));
  EXPECT_EQ(Texts(), std::string(254, 'x'));

  // SO, SI, DC2, DC4 change the attributes of the text already gathered.
  Loop(
      "A\x0E"
      "B\x0F");
  ASSERT_EQ(flushes.size(), 1u);
  EXPECT_EQ(flushes[0].state.attributes.doubleWidth, 1);
  EXPECT_EQ(flushes[0].state.attributes.condensed, 1);
  Loop(
      "\x0E\x0F"
      "A\x14\x12");
  EXPECT_EQ(flushes[0].state.attributes.doubleWidth, 0);
  EXPECT_EQ(flushes[0].state.attributes.condensed, 0);

  // 0xA4 is condensed at the start of a text, a character inside one.
  Loop(
      "\xA4"
      "A\xA4");
  EXPECT_EQ(Texts(), "A\xA4");
  EXPECT_EQ(flushes[0].state.attributes.condensed, 1);
}

TEST_F(TextLanguageTest, FormFeedKeepsPendingTextForTheNextBand) {
  const std::string calls = Print("one\x0Ctwo\n");
  EXPECT_EQ(Texts(), "onetwo");
  EXPECT_EQ(calls,
            "StartPage; Band 0 from 576; Length 0; EndPage; StartPage; Band 28 from 548; Length 28; EndPage; "
            "StartPage; EndDoc; AbortDoc");
}

TEST_F(TextLanguageTest, LineFeedSpacing) {
  struct Case {
    std::string bytes;
    int band;  // the band printed: the rows down to posY
  };
  // Lines of 36 / 576 inch: automatic spacing advances trunc(1.2 × 1/16 ×
  // 384) rows; a set spacing comes on top of the text height.
  const Case cases[] = {
      {"A\nB\n", 56},
      {"A\n\n", 56},  // an empty line keeps the last height
      {"\x1B"
       "0A\n",
       72},  // 1/8 + 1/16 inch
      {"\x1B"
       "2A\n",
       88},  // 1/6 + 1/16
      {"\x1B"
       "3\x5A"
       "A\n",
       216},  // 90/180 + 1/16
      {"\x1B+\x5A"
       "A\n",
       120},  // 90/360 + 1/16
      {"\x1B"
       "A\x0C"
       "A\n",
       100},  // 12/60 + 1/16, in floats
      {"\x1B"
       "0\x1B"
       "1A\n",
       28},  // back to automatic
      {"\x1BJ\xB4"
       "A\n",
       28},          // ESC J moves posYInch only
      {"ABC", 28},   // the end of content ends the line
      {"A\rB", 28},  // CR does not move down
  };
  for (const Case& c : cases) {
    const std::string calls = Print(c.bytes);
    EXPECT_NE(calls.find("Band " + std::to_string(c.band) + " "), std::string::npos)
        << c.bytes << ": " << calls;
  }
}

TEST_F(TextLanguageTest, EscapeSequenceLengths) {
  struct Case {
    std::string sequence;  // followed by "XY" in the job
    const char* texts;
  };
  // What is printed after each sequence shows how many bytes it took.
  const Case cases[] = {
      {"\x1B\x0E", "Y"},  // ESC SO swallows one byte
      {"\x1B\x0F", "Y"},
      {"\x1B@", "XY"},                       // ESC @ resets nothing, takes 2
      {"\x1BX\x00\x00"s, "Y"},               // 5 bytes
      {"\x1B$\xB4", "Y"},                    // 4 bytes
      {"\x1B(V\x02\x00\x00"s, "Y"},          // 7 bytes
      {"\x1B(x", "XY"},                      // ESC ( with another letter: 3
      {"\x1B(U\x01\x00"s, "Y"},              // 6
      {"\x1B(c\x04\x00\x00\x00\x00"s, "Y"},  // 9
      {"\x1B(-\x03\x00\x01\x00"s, "Y"},      // 8
      {"\x1B(A", "Y"},                       // 4
      {"\x1B"
       "C",
       "Y"},  // ESC C n: 3
      {std::string("\x1B"
                   "C\0",
                   3),
       "Y"},  // ESC C NUL n: 4
      {std::string("\x1B"
                   "Dab\0",
                   5),
       "XY"},  // up to the NUL
      {std::string("\x1B"
                   "B\0",
                   3),
       "XY"},
      {"\x1B&\x00\x01\x02\x00\x01\x00\x00\x00"s, "Y"},  // 8 + 3 × 1 = 11
      {"\x1B:\x00\x00"s, "Y"},
      {"\x1B?\x00"s, "Y"},
      {"\x1B=", "Y"},  // 3
      {"\x1B"
       "c\x00"s,
       "Y"},
      {"\x1B!", "Y"},
      {"\x1B*\x01\x03\x00\x00\x00"s, "Y"},                   // 5 + 3
      {"\x1B*\x00\x02\x00\x00"s, "Y"},                       // 5 + 2
      {"\x1BK\x02\x00\x00"s, "Y"},                           // 4 + 2
      {"\x1B^\x00\x02\x00\x00"s, "Y"},                       // 5 + 2
      {"\x1B.\x02\x00\x00\x00\x00"s, "Y"},                   // c = 2: 8
      {"\x1B.\x03", "XY"},                                   // c > 2: 3
      {"\x1B.\x00\x0A\x0A\x02\x10\x00\x00\x00\x00"s, "Y"},   // 2 rows of 2 bytes: 8 + 4
      {"\x1B.\x01\x0A\x0A\x01\x10\x00\xFF"s, "Y"},           // run-length: one run of 2 bytes, 8 + 2
      {"\x1B(B\x08\x00\x01\x02\x03\x00\x00\x00\x00"s, "Y"},  // barcode: 5 + 8
      {"\x1B(^\x01\x00"s, "Y"},
      {"\x1B\x19", "Y"},
      {"\x1B"
       "p\x00\x19"s,
       "Y"},  // pulse form: 5 bytes
  };
  for (const Case& c : cases) {
    Loop(c.sequence + "XY");
    EXPECT_EQ(Texts(), c.texts) << Hex(c.sequence);
  }
}

TEST_F(TextLanguageTest, EscapeSequenceEffects) {
  Loop(
      "\x1B"
      "EA\x1B"
      "4B\x1B-1C\x1BW\x01"
      "D\x1Bw1E\x1BG"
      "F\x1B"
      "FG");
  ASSERT_EQ(Texts(), "A|B|C|D|E|F|G");
  EXPECT_EQ(flushes[0].state.attributes.bold, 1);
  EXPECT_EQ(flushes[1].state.attributes.italic, 1);
  EXPECT_EQ(flushes[2].state.attributes.underline, 1);
  EXPECT_EQ(flushes[3].state.attributes.doubleWidth, 1);
  EXPECT_EQ(flushes[4].state.attributes.doubleHeight, 1);
  EXPECT_EQ(flushes[5].state.attributes.doubleStrike, 1);
  EXPECT_EQ(flushes[6].state.attributes.bold, 0);
  EXPECT_EQ(flushes[6].endOfLine, 1);
  EXPECT_EQ(flushes[0].endOfLine, 0) << "style commands draw the pending text, not a line";

  // ESC @ resets nothing: the attributes stay.
  Loop(
      "\x1B"
      "E\x1B"
      "4A\x1B@B");
  ASSERT_EQ(Texts(), "AB");
  EXPECT_EQ(flushes[0].state.attributes.bold, 1);
  EXPECT_EQ(flushes[0].state.attributes.italic, 1);

  // Pitches and custom sizes.
  Loop(
      "\x1BMa\x1Bgb\x1BX\x28\x00\x00"s
      "c\x1BPd\x1BX\x01\x00\x00"s
      "e");
  ASSERT_EQ(Texts(), "a|b|c|d|e");
  EXPECT_EQ(flushes[0].state.attributes.pitch, 12);
  EXPECT_EQ(flushes[1].state.attributes.pitch, 15);
  EXPECT_EQ(flushes[2].state.attributes.pitch, 40);
  EXPECT_EQ(flushes[2].state.attributes.customPitch, 1);
  EXPECT_EQ(flushes[3].state.attributes.pitch, 10);
  EXPECT_EQ(flushes[3].state.attributes.customPitch, 0);
  EXPECT_EQ(flushes[4].state.attributes.proportional, 1);

  // ESC p 1 and a word: proportional on, the word printed.
  Loop("\x1Bp1word");
  EXPECT_EQ(Texts(), "word");
  EXPECT_EQ(flushes.back().state.attributes.proportional, 1);

  // ESC p 0x00 0x19 0xFA: the pulse, nothing printed.
  printer.Take();
  Loop("\x1Bp\x00\x19\xFA"s);
  EXPECT_EQ(Texts(), "");
  EXPECT_EQ(printer.Take(), "Escape 10082 0");

  // Positions: ESC $ 180/120 inch is dot 270; ESC \ adds (ESC E draws
  // the text before it).
  Loop(
      "\x1B$\xB4\x00"s
      "a\x1B"
      "E\x1B\\\x78\x00"s
      "b");
  ASSERT_EQ(flushes.size(), 2u);
  EXPECT_EQ(flushes[0].state.posX, 270);
  EXPECT_EQ(flushes[1].state.posX, 450);

  // ESC t, ESC R and ESC ( A.
  Loop("\x1Bt\x01\x1BR\x00\x1B(A2x"s);
  EXPECT_EQ(flushes.back().state.attributes.typefaceOverride, 1);
  EXPECT_EQ(flushes.back().state.attributes.charset, 0);
  EXPECT_EQ(flushes.back().state.justify, 2);
  EXPECT_EQ(flushes.back().state.attributes.escSeen, 1);
  Loop("\x1B(A\x04x\x1B(A9y");
  EXPECT_EQ(flushes.back().state.justify, 4);

  // ESC ( V and ESC ( v in 1/360 inch.
  Loop("\x1B(V\x02\x00\xB4\x00\x1B(v\x02\x00\xB4\x00"s);
  EXPECT_FLOAT_EQ(job.posYInch, 1.0f);

  // ESC ( 7 n sounds pattern n − 0x30; ESC EM 4 chooses cut 1.
  printer.Take();
  Loop(
      "\x1B(72\x1B\x19"
      "4");
  EXPECT_EQ(printer.Take(), "Sound 2");
  EXPECT_EQ(render.cutOverride, 1);
  EXPECT_EQ(render.cutMode, 1);
  Loop(
      "\x1B\x19"
      "0");
  EXPECT_EQ(render.cutMode, 0);

  // Graphics set the band length from the deepest row; ESC K does not.
  Loop("\x1BK\x01\x00\x00"s);
  EXPECT_EQ(job.bandFromPosY, 1);
  Loop("\x1B*\x01\x01\x00\x00"s);
  EXPECT_EQ(job.bandFromPosY, 0);
  EXPECT_EQ(job.imageDpiY, 180);
  Loop("\x1BZ\x00\x00"s);
  EXPECT_EQ(job.imageDpiX, 240);
}

TEST_F(TextLanguageTest, CutOffSequencesStayInsideTheJob) {
  // Every sequence cut short at the job's end: nothing past `length` is
  // read (the guard bytes after it would print), and the next job prints.
  const std::string heads[] = {
      "\x1B",
      "\x1B$",
      "\x1B(",
      "\x1B(V\x02",
      "\x1B(B\xFF\xFF\x30",
      "\x1B*\x01\xFF\xFF",
      "\x1B*\x00\x60\xEA"s
      "abc",
      "\x1B*!",
      "\x1B*!\x1B",
      "\x1B.\x01\x01\x01\xFF\xFF\xFF",
      "\x1B"
      "D",
      "\x1B&\x00\x00\x00\x00\xFF"s,
      "\x1BK\xFF\xFF",
      "\x1BL\x10\x27",
      "\x1Bp\x00"s,
      "\x1B(^\xFF\xFF",
  };
  for (const std::string& head : heads) {
    for (std::size_t cut = 1; cut <= head.size(); ++cut) {
      Loop("A" + head.substr(0, cut));
      EXPECT_EQ(Texts().find("GUARD"), std::string::npos) << head.size() << " cut " << cut;
    }
  }
  Print("ok\n");
  EXPECT_EQ(Texts(), "ok");
}

TEST_F(TextLanguageTest, DoubledBitImageOfSixtyThousandColumns) {
  // ESC * 0 with 60 000 columns: 512 are drawn, the rest taken.
  std::string bytes = "\x1B*\x00\x60\xEA"s;
  bytes += std::string(60000, '\x55');
  bytes += "after";
  Loop(bytes);
  EXPECT_EQ(Texts(), "after");
  EXPECT_EQ(job.imageDpiX, 90);
}

TEST_F(TextLanguageTest, RandomBytesNeverCrashAndTheNextJobPrints) {
  std::mt19937 random(3);
  for (int round = 0; round < 300; ++round) {
    std::string bytes(1 + random() % 400, '\0');
    for (char& c : bytes) {
      // Mostly escapes and controls, so that sequences meet the job's end.
      const unsigned pick = random() % 8;
      c = static_cast<char>(pick == 0 ? 0x1B : pick == 1 ? random() % 0x20 : random() % 256);
    }
    Loop(bytes);
    EXPECT_EQ(Texts().find("GUARD"), std::string::npos) << "round " << round;
  }
  Print("fine\n");
  EXPECT_EQ(Texts(), "fine");
}

}  // namespace
}  // namespace spooler
