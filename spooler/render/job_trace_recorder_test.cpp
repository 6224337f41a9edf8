#include "spooler/render/job_trace_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "spooler/base/settings.h"
#include "spooler/render/job_framing.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"
#include "spooler/render/text_language.h"
#include "spooler/render/text_layout.h"
#include "spooler/testing/fake_printer.h"
#include "spooler/testing/spooler_fixture.h"

namespace spooler {
namespace {

using namespace std::string_literals;
using nlohmann::json;

// The text layout's part is not under test: pending text is dropped.
void DropText(JobContext&, int) { render.pendingTextCount = 0; }

class JobTraceTest : public testing::SpoolerTest {
 protected:
  JobTraceTest() {
    CreatePageSurface();
    Settings.lang = 0;
    Settings.cutSheetFeederMode = 0;
    render.pTextFlush = &DropText;
    render.pJobObserver = &recorder;
  }
  ~JobTraceTest() override {
    render.pJobObserver = nullptr;
    if (render.jobContext.isOpen) endJob(render.jobContext);
  }

  // Prints `bytes` as a spooled job; returns its trace.
  json Trace(const std::string& bytes) {
    traces.clear();
    EXPECT_TRUE(beginJob(render.jobContext, static_cast<unsigned>(bytes.size())));
    std::memcpy(render.jobContext.data, bytes.data(), bytes.size());
    interpretJob(render.jobContext);
    endJob(render.jobContext);
    EXPECT_EQ(traces.size(), 1u);
    return traces.empty() ? json() : json::parse(traces.back());
  }

  // "kind:name" of each step ("kind:text" for text), joined by blanks.
  static std::string Steps(const json& trace) {
    std::string all;
    for (const json& step : trace["steps"]) {
      if (!all.empty()) all += ' ';
      all += step["kind"].get<std::string>() + ":" +
             (step["kind"] == "text" ? step["text"].get<std::string>() : step.value("name", std::string()));
    }
    return all;
  }

  testing::FakePrinter printer;
  std::vector<std::string> traces;
  JobTraceRecorder recorder{[this](const std::string& trace, std::int64_t) { traces.push_back(trace); },
                            [] { return std::string("7"); }};
};

// Each run of bytes is named for what the interpreter did with it.
TEST_F(JobTraceTest, StepsNameWhatTheInterpreterDid) {
  const struct {
    std::string job;
    const char* steps;
  } cases[] = {
      {"\x1b"
       "EBold\x1b"
       "F\r\n",
       "command:ESC E text:Bold command:ESC F control:CR control:LF"},
      // ESC @ is no sequence of this printer: two bytes go, nothing happens.
      {"\x1b@Hi", "unknown:ESC @ text:Hi"},
      // Read with its length and without effect.
      {"\x1b!\x08x", "ignored:ESC ! text:x"},
      // A stray control byte takes everything up to the next ESC with it.
      {"A\x01junk\x1b"
       "EZ",
       "text:A skipped:stray control byte and what follows it up to the next ESC "
       "command:ESC E text:Z"},
      {"\x1d\x1dXY", "skipped:GS run text:XY"},
      {"\x1b(A2R", "command:ESC ( A text:R"},
      // The device command makes byte 3 a form feed and ends the job there.
      {"\x1b\x1b"
       "4tail",
       "device-command:ESC ESC 4 control:FF"},
      {"\x1b%0BIN;PD;", "hpgl:ESC % 0 B"},
      {"\x13\x13\x13\x13", "frame:settings dump frame"},
      // Text is shown as drawn: Windows-1251, or code page 866 once an escape
      // sequence was read (with the national character set of a new job).
      {"\xcf\xf0\xe8\xe2\xe5\xf2", "text:Привет"},
      {"\x1b"
       "E\x8f\xe0\xa8\xa2\xa5\xe2",
       "command:ESC E text:Привет"},
  };
  for (const auto& c : cases) {
    const json trace = Trace(c.job);
    EXPECT_EQ(Steps(trace), c.steps) << ::testing::PrintToString(c.job);
    EXPECT_EQ(trace["job"], "7");
    EXPECT_EQ(trace["received"], c.job.size());
  }
}

TEST_F(JobTraceTest, StepsCarryTheirOffsetsBytesAndParameters) {
  const json trace = Trace(
      "ab\r\n\x1b(A2cd\x1b"
      "3\x18"
      "X"s);
  const json& steps = trace["steps"];
  ASSERT_EQ(steps.size(), 7u);
  EXPECT_EQ(steps[0]["at"], 0);
  EXPECT_EQ(steps[0]["bytes"], "61 62");
  EXPECT_EQ(steps[3]["at"], 4);
  EXPECT_EQ(steps[3]["bytes"], "1B 28 41 32");
  EXPECT_EQ(steps[3]["meaning"], "justification");
  EXPECT_EQ(steps[3]["params"], json::array({0x32}));
  EXPECT_EQ(steps[4]["at"], 8);
  EXPECT_EQ(steps[4]["text"], "cd");
  EXPECT_EQ(steps[5]["name"], "ESC 3");
  EXPECT_EQ(steps[5]["params"], json::array({0x18}));
  EXPECT_TRUE(trace["printed"].get<bool>());
  EXPECT_EQ(trace["summary"]["commands"], 2);
  EXPECT_EQ(trace["summary"]["controls"], 2);
  EXPECT_EQ(trace["summary"]["textBytes"], 5);
}

// A job of endless control codes keeps its trace bounded, and says so.
TEST_F(JobTraceTest, AVeryLongTraceIsCutAndMarked) {
  const json trace = Trace(std::string(JobTraceRecorder::kMaxSteps + 500, '\r'));
  EXPECT_EQ(trace["steps"].size(), JobTraceRecorder::kMaxSteps);
  EXPECT_TRUE(trace["truncated"].get<bool>());
  EXPECT_EQ(trace["summary"]["controls"], JobTraceRecorder::kMaxSteps + 500) << "the summary counts them all";
}

}  // namespace
}  // namespace spooler
