#include "spooler/render/text_language.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "spooler/base/calendar.h"
#include "spooler/base/settings.h"
#include "spooler/base/status_display.h"
#include "spooler/base/upcalls.h"
#include "spooler/render/escape_commands.h"
#include "spooler/render/hpgl_mode.h"
#include "spooler/render/job_trace.h"
#include "spooler/render/program_image.h"
#include "spooler/render/render_state.h"
#include "spooler/render/text_layout.h"
#include "spooler/spool/control_frames.h"
#include "spooler/spool/remote_settings.h"

namespace spooler {

namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t GS = 0x1D;
constexpr char kSettingsDumpPath[] = "\\ResidentFlash\\KSPOOL\\OUT\\CFG.INI";
// Bytes a clock text "DD.MM.YYYY HH:MM:SS" is read from.
constexpr unsigned kClockTextBytes = 20;

bool StartsWith(const JobContext& job, unsigned at, const char* text) {
  const std::size_t n = std::strlen(text);
  return at <= job.length && job.length - at >= n && std::memcmp(job.data + at, text, n) == 0;
}

// A date and time read from a job.
struct ClockText {
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
};

// Reads "%d.%d.%d %d:%d:%d" from at most `limit` bytes at `at` (never past
// the job's end). False unless all six numbers are there.
bool ReadClockText(const JobContext& job, unsigned at, unsigned limit, ClockText* clock) {
  char text[64] = {};
  if (at < job.length) {
    const unsigned n = std::min({limit, job.length - at, unsigned{sizeof text - 1}});
    std::memcpy(text, job.data + at, n);
  }
  return std::sscanf(text, "%d.%d.%d %d:%d:%d", &clock->day, &clock->month, &clock->year, &clock->hour,
                     &clock->minute, &clock->second) == 6;
}

// A time the clock can be set to: a calendar date of the years SYSTEMTIME
// holds and a time of day.
bool IsSettable(const ClockText& c) {
  return c.year >= 1601 && c.year <= 30827 && c.month >= 1 && c.month <= 12 && c.day >= 1 &&
         c.day <= DaysInMonth(c.month, c.year) && c.hour >= 0 && c.hour <= 23 && c.minute >= 0 &&
         c.minute <= 59 && c.second >= 0 && c.second <= 59;
}

// Sets the clock to `c`, keeping the day of the week and the milliseconds
// of the current clock, and checks that it held.
void SetClockFrom(const ClockText& c) {
  ce::SYSTEMTIME time{};
  ce::GetSystemTime(&time);
  time.wYear = static_cast<ce::WORD>(c.year);
  time.wMonth = static_cast<ce::WORD>(c.month);
  time.wDay = static_cast<ce::WORD>(c.day);
  time.wHour = static_cast<ce::WORD>(c.hour);
  time.wMinute = static_cast<ce::WORD>(c.minute);
  time.wSecond = static_cast<ce::WORD>(c.second);
  ce::SetSystemTime(&time);
  upcalls.setClockVerified(time);
}

// ESC ESC 9 DD.MM.YYYY HH:MM:SS: the year and the time of day are compared
// with the current clock (day and month do not take part).
void SetClockCommand(const JobContext& job) {
  ClockText c;
  if (ReadClockText(job, 3, kClockTextBytes, &c) && IsSettable(c)) {
    ce::SYSTEMTIME now{};
    ce::GetSystemTime(&now);
    const long long delta =
        (((static_cast<long long>(now.wYear) - c.year) * 271560 + now.wHour - c.hour) * 60 + now.wMinute -
         c.minute) *
            60 +
        now.wSecond - c.second;
    if (std::llabs(delta) > 30) SetClockFrom(c);
  }
  shared.bClockValid = 1;
}

void WriteSettingsDump() {
  ce::BYTE reply[kSettingsReplySize];
  const int size = BuildSettingsReply(reply);
  std::FILE* file = ce::fopen(kSettingsDumpPath, "w+b");
  if (file == nullptr) return;
  if (size > 3) std::fwrite(reply + 3, 1, static_cast<std::size_t>(size - 3), file);
  std::fclose(file);
}

// Gives the job buffer room for `size` bytes (the feed and form-feed device
// commands write bytes 3–5 of a job that may be shorter).
bool ReserveJobBytes(JobContext& job, unsigned size) {
  if (job.length >= size) return true;
  auto* bigger = new (std::nothrow) std::uint8_t[size]();
  if (bigger == nullptr) return false;
  if (job.data != nullptr) std::memcpy(bigger, job.data, job.length);
  delete[] job.data;
  job.data = bigger;
  return true;
}

// The form-feed device commands: byte 3 becomes FF and the job ends there.
void FormFeedCommand(JobContext& job, std::int16_t mode, int logo) {
  job.data[3] = 0x0C;
  job.length = 4;
  render.cutMode = mode;
  render.cutOverride = 1;
  render.printLogo = logo;
}

// ESC ESC d. Returns false for the clock command, which ends the content.
bool RunDeviceCommand(JobContext& job) {
  switch (job.data[2]) {
    case '1':
      render.cutMode = 1;
      render.cutOverride = 1;
      break;
    case '2':
      render.cutMode = 0;
      render.cutOverride = 1;
      break;
    case '3':
      if (job.length < 6) job.length = 6;
      job.data[3] = job.data[4] = job.data[5] = 0x0A;
      job.posYInch = 0;
      job.posY = 0;
      job.lineSpacing = 0;
      job.lineHeight = 0.0625f;
      render.cutMode = 0;
      render.cutOverride = 1;
      render.printLogo = 0;
      break;
    case '4':
      FormFeedCommand(job, 1, 0);
      break;
    case '5':
      FormFeedCommand(job, 2, 0);
      break;
    case '7':
      FormFeedCommand(job, 1, 1);
      break;
    case '9':
      SetClockCommand(job);
      return false;
    default:
      break;
  }
  return true;
}

void AppendText(std::uint8_t byte) {
  if (render.pendingTextCount < kMaxPendingCharacters) render.pendingText[render.pendingTextCount++] = byte;
}

// Index of the next ESC after `from`, or `length` when there is none.
unsigned NextEscape(const JobContext& job, unsigned from) {
  for (unsigned k = from + 1; k < job.length; ++k) {
    if (job.data[k] == ESC) return k;
  }
  return job.length;
}

// The new position after a line feed's move from posY with the current
// spacing.
void MoveDownOneLine(JobContext& job) {
  const float y = static_cast<float>(job.posY) * (1.0f / 384.0f);
  if (job.lineSpacing == 0) {
    job.posYInch = static_cast<float>(y + 1.2 * job.lineHeight);
  } else {
    job.posYInch = job.lineSpacing + y + job.lineHeight;
  }
  job.posY = static_cast<int>(job.posYInch * kRowsPerInch);
}

// The control codes of the byte loop with a meaning of their own (ESC and
// GS aside). False for any other byte.
bool RunControlCode(JobContext& job, std::uint8_t byte) {
  switch (byte) {
    case 0x00:
    case 0x08:
      return true;
    case 0x0A:
      LineFeed(job);
      return true;
    case 0x0C:
      // Pending text is not drawn first: it lands on the next band.
      flushBand(job, 0);
      render.formFeedLast = 1;
      job.bandFromPosY = 1;
      return true;
    case 0x0D:
      FlushPendingText(job, 1);
      job.posXInch = 0;
      job.posX = 0;
      return true;
    case 0x0E:
      job.attributes.doubleWidth = 1;
      return true;
    case 0x0F:
      job.attributes.condensed = 1;
      return true;
    case 0x12:
      job.attributes.condensed = 0;
      return true;
    case 0x14:
      job.attributes.doubleWidth = 0;
      return true;
    case 0xA4:
      // Condensed at the start of a text, a character inside one.
      if (render.pendingTextCount != 0) return false;
      job.attributes.condensed = 1;
      return true;
    default:
      return false;
  }
}

// A byte at `i` that is text (0x20 and above) or a stray control byte.
// Returns the index to go on at. A stray control byte and everything up to
// the next ESC go; with no ESC left, the job's last byte is still read (a
// stray one there is dropped).
unsigned TextOrStray(JobContext& job, unsigned i) {
  if (job.data[i] >= 0x20) {
    AppendText(job.data[i]);
    return i + 1;
  }
  const unsigned next = NextEscape(job, i);
  if (next < job.length) return next;
  return i + 1 < job.length ? job.length - 1 : job.length;
}

// Reports a run of the job's bytes to the job's observer, if there is one.
void Trace(TraceKind kind, const JobContext& job, unsigned at, unsigned length) {
  if (render.pJobObserver != nullptr) render.pJobObserver->Step(kind, at, job.data + at, length);
}

// TextOrStray, traced as text or as skipped bytes.
unsigned TakeTextOrStray(JobContext& job, unsigned i) {
  const bool text = job.data[i] >= 0x20;
  const unsigned next = TextOrStray(job, i);
  Trace(text ? TraceKind::Text : TraceKind::Skipped, job, i, next - i);
  return next;
}

}  // namespace

bool SynchroniseClock(const JobContext& job, unsigned at) {
  ClockText c;
  if (!ReadClockText(job, at, kClockTextBytes, &c)) return false;
  if (!(c.day > 0 && c.day < 32 && c.month > 0 && c.month < 13 && c.year > 2006 && c.year < 2100))
    return false;
  if (!IsSettable(c)) return true;
  const long long delta = ((static_cast<long long>(c.hour) - shared.stCurrentTime.wHour) * 60 + c.minute -
                           shared.stCurrentTime.wMinute) *
                              60 +
                          c.second - shared.stCurrentTime.wSecond;
  if (std::llabs(delta) > 30) SetClockFrom(c);
  shared.bClockValid = 1;
  return true;
}

int DotsOf(float inches) { return static_cast<int>(inches * kDotsPerInch + 0.5f); }

void LineFeed(JobContext& job) {
  FlushPendingText(job, 1);
  MoveDownOneLine(job);
  job.posXInch = 0;
  job.posX = 0;
}

void ExpandMacros(JobContext& job) {
  const unsigned head = (job.length > 0 && job.data[0] == ESC) ? 3 : 0;
  if (job.length < head + 8 || !StartsWith(job, head, "<MACRO>")) return;
  unsigned read = head + 7;
  unsigned write = head;
  // Every tag takes at least as many bytes as it gives, so writing never
  // overtakes reading.
  while (read < job.length) {
    if (StartsWith(job, read, "<!ESC")) {
      read += 5;
      int value = -1;
      for (; read < job.length && job.data[read] != '>'; ++read) {
        const std::uint8_t c = job.data[read];
        if (c >= '0' && c <= '9') {
          value = ((value < 0 ? 0 : value) * 10 + (c - '0')) % 256;
        } else if (value >= 0) {
          job.data[write++] = static_cast<std::uint8_t>(value);
          value = -1;
        }
      }
      if (value >= 0) job.data[write++] = static_cast<std::uint8_t>(value);
      if (read < job.length) ++read;  // the ">"
    } else if (StartsWith(job, read, "<!SYN")) {
      SynchroniseClock(job, read + 5);
      read += 5;
      while (read < job.length && job.data[read] != '>') ++read;
      if (read < job.length) ++read;
    } else {
      job.data[write++] = job.data[read++];
    }
  }
  job.length = write;
}

bool PrepareJob(JobContext& job) {
  if (job.data == nullptr) return false;
  ExpandMacros(job);
  if (job.length < 3) return false;
  // The program image is taken as it came: it may end in NUL bytes.
  const unsigned sentLength = job.length;
  while (job.length > 0 && job.data[job.length - 1] == 0) --job.length;
  if (job.length < 3) return false;

  switch (ClassifyFrame(job.data, job.length)) {
    case ControlFrame::ProgramImage:
      if (sentLength >= kMinProgramImageJob) InstallProgramImageFrame(job.data, sentLength);
      return false;
    case ControlFrame::SettingsDump:
      WriteSettingsDump();
      return false;
    case ControlFrame::RemoteSettings:
      if (job.length >= 8) ApplyRemoteSettings(job.data + 4, static_cast<int>(job.length) - 2);
      return false;
    case ControlFrame::DeviceCommand:
      // Room for the device commands that write bytes 3–5.
      return ReserveJobBytes(job, 6);
    default:
      // The frames a host sends to the port are print data in a job.
      return true;
  }
}

ContentEnd RunJobContent(JobContext& job) {
  unsigned start = 0;
  if (StartsWith(job, 0, "\x1B%0B")) {
    Trace(TraceKind::HpglJob, job, 0, job.length);
    runHpgl(job);
    return ContentEnd::Finish;
  }
  if (job.length >= 3 && ClassifyFrame(job.data, job.length) == ControlFrame::DeviceCommand) {
    Trace(TraceKind::DeviceCommand, job, 0, 3);
    if (!RunDeviceCommand(job)) return ContentEnd::SkipToIdleText;
    start = 3;
  }
  RunByteLoop(job, start);

  if (render.pendingTextCount > 0) {
    FlushPendingText(job, 1);
    MoveDownOneLine(job);
  }
  return ContentEnd::Finish;
}

void RunByteLoop(JobContext& job, unsigned start) {
  unsigned i = start;
  while (i < job.length) {
    const std::uint8_t byte = job.data[i];
    if (byte == GS) {
      // The run of GS goes; the byte after it is text or a stray control.
      const unsigned from = i;
      while (i < job.length && job.data[i] == GS) ++i;
      Trace(TraceKind::Skipped, job, from, i - from);
      if (i < job.length) i = TakeTextOrStray(job, i);
    } else if (byte == ESC) {
      job.attributes.escSeen = 1;
      const unsigned last = runEscape(job, i);
      Trace(TraceKind::Escape, job, i, last + 1 - i);
      i = last + 1;
    } else if (RunControlCode(job, byte)) {
      Trace(TraceKind::Control, job, i, 1);
      ++i;
    } else {
      i = TakeTextOrStray(job, i);
    }
  }
}

}  // namespace spooler
