/*
 * Gathers what the interpreter reports about a job and hands it on as one JSON text. JobStarted
 * resets the state, Step appends finished JSON objects to a string, and JobEnded wraps them in the
 * job's totals and calls the sink. Adjoining text pieces are held back and merged; a step of
 * another kind, a gap or a change of code page flushes them, so the steps keep their order of
 * arrival. At kMaxSteps the step list stops growing while the totals go on counting.
 */
#include "spooler/render/job_trace_recorder.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/base/host_time.h"
#include "platform/base/text_codec.h"
#include "spooler/render/escape_names.h"
#include "spooler/render/render_state.h"
#include "spooler/render/text_conversion.h"

namespace spooler {
namespace {

using nlohmann::json;

// Bytes of a step shown in hex, and parameters listed, at most.
constexpr unsigned kShownBytes = 64;
constexpr unsigned kShownParams = 16;

// Each byte takes two digits and a blank, hence the reserve of three per byte. A run of 65 bytes
// shows 64 and then the ellipsis; length 0 gives an empty string.
std::string Hex(const std::uint8_t* bytes, unsigned length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  const unsigned shown = std::min(length, kShownBytes);
  text.reserve(shown * 3);
  for (unsigned k = 0; k < shown; ++k) {
    if (k != 0) text += ' ';
    text += digits[bytes[k] >> 4];
    text += digits[bytes[k] & 15];
  }
  if (length > shown) text += " …";
  return text;
}

// A JSON string of `text` (UTF-8 or ASCII), quoted and escaped.
void AppendQuoted(std::string& out, std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += digits[u >> 4];
      out += digits[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

// One step as a JSON object, written field by field.
class StepText {
 public:
  StepText(std::string& out, unsigned at) : out_(out) {
    // An empty string marks the first step, which gets no comma before it. The object stays open
    // until the destructor runs, so one StepText has to end before the next begins on the same
    // string.
    out_ += out_.empty() ? "\n{\"at\":" : ",\n{\"at\":";
    out_ += std::to_string(at);
  }
  ~StepText() { out_ += '}'; }
  void Text(const char* name, std::string_view value) {
    out_ += ",\"";
    out_ += name;
    out_ += "\":";
    AppendQuoted(out_, value);
  }
  void Number(const char* name, unsigned long long value) {
    out_ += ",\"";
    out_ += name;
    out_ += "\":";
    out_ += std::to_string(value);
  }
  void Numbers(const char* name, const std::uint8_t* bytes, unsigned count) {
    out_ += ",\"";
    out_ += name;
    out_ += "\":[";
    for (unsigned k = 0; k < count; ++k) {
      if (k != 0) out_ += ',';
      out_ += std::to_string(bytes[k]);
    }
    out_ += ']';
  }

 private:
  std::string& out_;
};

const char* ControlName(std::uint8_t byte, const char** meaning) {
  switch (byte) {
    case 0x0A:
      *meaning = "line feed";
      return "LF";
    case 0x0D:
      *meaning = "carriage return";
      return "CR";
    case 0x0C:
      *meaning = "form feed: the band is printed";
      return "FF";
    case 0x0E:
      *meaning = "double width on";
      return "SO";
    case 0x0F:
      *meaning = "condensed on";
      return "SI";
    case 0x12:
      *meaning = "condensed off";
      return "DC2";
    case 0x14:
      *meaning = "double width off";
      return "DC4";
    case 0xA4:
      *meaning = "condensed on (before any text of the line)";
      return "A4";
    case 0x00:
      *meaning = "ignored";
      return "NUL";
    case 0x08:
      *meaning = "ignored";
      return "BS";
    default:
      *meaning = "";
      return "control";
  }
}

const char* DeviceCommandMeaning(std::uint8_t letter) {
  switch (letter) {
    case '1':
      return "cut mode 1 at the end of the job";
    case '2':
      return "no cut at the end of the job";
    case '3':
      return "three line feeds; no cut, no logo";
    case '4':
      return "form feed, then cut mode 1";
    case '5':
      return "form feed, then cut mode 2";
    case '7':
      return "form feed, cut mode 1 and the closing logo";
    case '9':
      return "set the clock; nothing is printed";
    default:
      return "no effect";
  }
}

// What a job that prints nothing was.
const char* FrameName(const std::uint8_t* data, unsigned length) {
  if (length >= 2 && data[0] == 0x13 && data[1] == 0x11) return "program image frame";
  if (length >= 4 && data[0] == 0x13 && data[1] == 0x13 && data[2] == 0x13 && data[3] == 0x13)
    return "settings dump frame";
  if (length >= 2 && data[0] == 0x13 && data[1] == 0x12) return "remote settings frame";
  return "too short to print";
}

}  // namespace

struct JobTraceRecorder::State {
  std::string steps;  // the steps' JSON objects, comma-separated
  std::size_t stepCount = 0;
  bool truncated = false;
  std::int64_t startedMs = 0;
  std::string job;
  unsigned received = 0, interpreted = 0;
  bool printed = false;
  // The text run being gathered.
  unsigned textAt = 0;
  // A run has no gaps and a single textDos value, so the next piece must start at textAt plus this
  // size to join it.
  std::string textBytes;
  bool textDos = false;
  unsigned commands = 0, ignored = 0, unknown = 0, controls = 0;
  std::uint64_t textTotal = 0, skippedTotal = 0;
  // Set from JobStarted to JobEnded; outside that span Step records nothing and JobEnded does not
  // call the sink.
  bool open = false;
};

JobTraceRecorder::JobTraceRecorder(Sink sink, Label label)
    : sink_(std::move(sink)), label_(std::move(label)), state_(new State) {}

JobTraceRecorder::~JobTraceRecorder() { delete state_; }

// Drops whatever an unfinished earlier job left. A job that prints nothing gets a single "frame"
// step with its first eight bytes at most, because its content is not run.
void JobTraceRecorder::JobStarted(const std::uint8_t* data, unsigned received, unsigned interpreted,
                                  bool printed) {
  *state_ = State{};
  state_->open = true;
  state_->startedMs = ce::host::HostTimeMs();
  state_->job = label_ ? label_() : std::string();
  if (state_->job.empty()) state_->job = "job";
  state_->received = received;
  state_->interpreted = interpreted;
  state_->printed = printed;
  if (!printed && data != nullptr) {
    // The larger count is taken, so a frame whose interpreted length was lowered is still named by
    // the bytes that came: received 4 and interpreted 0 give 4.
    const unsigned length = std::max(received, interpreted);
    StepText step(state_->steps, 0);
    step.Text("bytes", Hex(data, std::min(length, 8u)));
    step.Text("kind", "frame");
    step.Text("name", FrameName(data, length));
    ++state_->stepCount;
  }
}

// Ends the held text run, if there is one. At the step limit the run is dropped and the trace
// marked truncated; Step has already added its bytes to textTotal.
void JobTraceRecorder::FlushText() {
  State& s = *state_;
  if (s.textBytes.empty()) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.textBytes.data());
  const std::u16string wide = ConvertPiece(bytes, s.textBytes.size(), s.textDos);
  if (s.stepCount < kMaxSteps) {
    StepText step(s.steps, s.textAt);
    step.Text("bytes", Hex(bytes, static_cast<unsigned>(s.textBytes.size())));
    step.Text("kind", "text");
    step.Text("text", ce::text::Utf8FromWide(wide));
    ++s.stepCount;
  } else {
    s.truncated = true;
  }
  s.textBytes.clear();
}

void JobTraceRecorder::Step(TraceKind kind, unsigned at, const std::uint8_t* bytes, unsigned length) {
  State& s = *state_;
  if (!s.open || length == 0) return;
  if (kind == TraceKind::Text) {
    // The conversion depends on render state at this moment, so it is read here and kept with the
    // run; an escape sequence may change these fields before the run is written.
    const bool dos = render.jobContext.attributes.escSeen != 0 && render.menuPrintout == 0 &&
                     render.jobContext.attributes.charset != 0;
    // With textAt 4 and two bytes held, a piece at 6 joins the run; one at 7, or one with another
    // dos value, starts a new run.
    if (!s.textBytes.empty() && (s.textAt + s.textBytes.size() != at || dos != s.textDos)) FlushText();
    if (s.textBytes.empty()) {
      s.textAt = at;
      s.textDos = dos;
    }
    s.textBytes.append(reinterpret_cast<const char*>(bytes), length);
    s.textTotal += length;
    return;
  }
  // Has to come before the step limit is tested, since the held text lies ahead of this step and
  // may take the last free place.
  FlushText();
  // The summary counts every step, also those past a truncated trace.
  const EscapeName name = kind == TraceKind::Escape ? NameEscape(bytes, length) : EscapeName{};
  if (kind == TraceKind::Escape) {
    if (name.effect == EscapeEffect::Acts) ++s.commands;
    if (name.effect == EscapeEffect::NoEffect) ++s.ignored;
    if (name.effect == EscapeEffect::Unknown) ++s.unknown;
  }
  if (kind == TraceKind::DeviceCommand) ++s.commands;
  if (kind == TraceKind::Control) ++s.controls;
  if (kind == TraceKind::Skipped) s.skippedTotal += length;
  if (s.stepCount >= kMaxSteps) {
    s.truncated = true;
    return;
  }
  ++s.stepCount;
  StepText step(s.steps, at);
  step.Text("bytes", Hex(bytes, length));
  switch (kind) {
    case TraceKind::Escape: {
      // The effect serves as the index, so the array has to keep the order of EscapeEffect: Acts,
      // NoEffect, Unknown.
      const char* kinds[] = {"command", "ignored", "unknown"};
      step.Text("kind", kinds[static_cast<int>(name.effect)]);
      std::string shown = name.name;
      // An unknown sequence is shown with its second byte, as a character when printable and
      // otherwise in hex: 0x40 adds " @", 0x07 adds " 07".
      if (name.effect == EscapeEffect::Unknown && length >= 2 && name.parameters <= 1) {
        const std::uint8_t letter = bytes[1];
        shown += letter > 0x20 && letter < 0x7F ? " " + std::string(1, static_cast<char>(letter))
                                                : " " + Hex(&letter, 1);
      }
      step.Text("name", shown);
      step.Text("meaning", name.meaning);
      // parameters is the index of the first parameter byte, and at least ESC and the letter are
      // passed over. ESC ( A 2 has its parameter at index 3, so one of its 4 bytes is listed. The
      // length test keeps the unsigned subtraction from wrapping.
      const unsigned first = std::max(name.parameters, 2u);
      const unsigned count = length > first ? length - first : 0;
      step.Numbers("params", bytes + first, std::min(count, kShownParams));
      // Present only when the list is cut: 20 parameter bytes give 16 in params and 20 here.
      if (count > kShownParams) step.Number("dataBytes", count);
      break;
    }
    case TraceKind::Control: {
      const char* meaning = "";
      step.Text("kind", "control");
      step.Text("name", ControlName(bytes[0], &meaning));
      step.Text("meaning", meaning);
      break;
    }
    case TraceKind::Skipped:
      step.Text("kind", "skipped");
      step.Text("name",
                bytes[0] == 0x1D ? "GS run" : "stray control byte and what follows it up to the next ESC");
      break;
    case TraceKind::DeviceCommand:
      step.Text("kind", "device-command");
      step.Text("name", "ESC ESC " + std::string(1, static_cast<char>(length >= 3 ? bytes[2] : '?')));
      // Without a third byte the letter is passed as 0, which gives "no effect".
      step.Text("meaning", DeviceCommandMeaning(length >= 3 ? bytes[2] : 0));
      break;
    case TraceKind::HpglJob:
      step.Text("kind", "hpgl");
      step.Text("name", "ESC % 0 B");
      step.Text("meaning", "HP-GL/2 job (its commands are not traced)");
      break;
    case TraceKind::Text:
      break;
  }
}

void JobTraceRecorder::JobEnded() {
  State& s = *state_;
  if (!s.open) return;
  FlushText();
  s.open = false;
  const std::int64_t ended = ce::host::HostTimeMs();
  const json trace = {{"job", s.job},
                      {"received", s.received},
                      {"interpreted", s.interpreted},
                      {"printed", s.printed},
                      {"startedAt", ce::host::IsoUtcTime(s.startedMs)},
                      {"endedAt", ce::host::IsoUtcTime(ended)},
                      {"truncated", s.truncated},
                      {"summary",
                       {{"commands", s.commands},
                        {"ignored", s.ignored},
                        {"unknown", s.unknown},
                        {"controls", s.controls},
                        {"textBytes", s.textTotal},
                        {"skippedBytes", s.skippedTotal}}},
                      {"steps", json::array()}};
  // The steps were written as text as they came; they go in place of the
  // empty array at the end.
  std::string text = trace.dump(-1, ' ', false, json::error_handler_t::replace);
  // The json library sorts object keys, so the last "[]" is that of steps: a label holding
  // brackets stands earlier, under job, and only numbers and a flag follow. With no steps the
  // array holds just a line break, which is still valid JSON.
  const std::size_t empty = text.rfind("[]");
  text.replace(empty, 2, "[" + s.steps + "\n]");
  s.steps.clear();
  if (sink_) sink_(text, ended);
}

}  // namespace spooler
