/*
 * Turns one request line into a reading or a change of the Mechanism and answers with one line of
 * JSON. HandlePanelRequest splits the line into words, picks a branch by the first word and
 * returns either a result or an error with its reason. Nothing is remembered here between
 * requests; what lasts is in the Mechanism. The JSON is joined by hand, so text that can hold
 * arbitrary characters has to pass through quote to keep the reply valid and on one line.
 */
#include "platform/mech/panel_protocol.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <vector>

namespace ce::mech {
namespace {

std::string quote(const std::string& text) {
  std::string out = "\"";
  // The bytes are taken as unsigned, since a signed char of 0x80 or more would be negative and
  // would fail the range test and the four-digit format.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(char(c));
        }
    }
  }
  return out + "\"";
}

const char* flag(bool b) { return b ? "true" : "false"; }
std::string num(std::uint64_t n) { return std::to_string(n); }
// Nanoseconds in, milliseconds with three decimals out: 1234567 gives 1.235.
std::string ms(soc::SimTime ns) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", double(ns) / 1e6);
  return buf;
}

std::string error(const std::string& text) { return "{\"ok\":false,\"error\":" + quote(text) + "}"; }
std::string done() { return "{\"ok\":true}"; }

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// "on"/"off" and the sensor's own words.
bool parseSwitch(const std::string& word, const char* onWord, const char* offWord, bool& value) {
  if (word == onWord)
    value = true;
  else if (word == offWord)
    value = false;
  else
    return false;
  return true;
}

}  // namespace

std::string StateJson(const MechanismState& s) {
  // The tune is built first as an array of its own and put into the buzzer object further down.
  std::string tune = "[";
  for (std::size_t i = 0; i < s.tune.size(); ++i) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s{\"startMs\":%s,\"ms\":%s,\"hz\":%.1f}", i ? "," : "",
                  ms(s.tune[i].start).c_str(), ms(s.tune[i].duration).c_str(), s.tune[i].frequencyHz);
    tune += buf;
  }
  tune += "]";
  std::string j = "{";
  j += "\"simTimeMs\":" + ms(s.simTime);
  // The first flag is wrapped in std::string because + cannot join two plain C strings.
  j += ",\"indicators\":[" + std::string(flag(s.indicator1)) + "," + flag(s.indicator2) + "]";
  j += ",\"motor\":{\"energised\":" + std::string(flag(s.motorEnergised)) +
       ",\"steps\":" + num(s.motorSteps) + "}";
  j += ",\"cutter\":{\"home\":" + std::string(flag(s.cutterHome)) + ",\"running\":" + flag(s.cutterRunning) +
       ",\"jammed\":" + flag(s.cutterJammed) + ",\"cuts\":" + num(s.cuts) + "}";
  j += ",\"pulse\":{\"active\":" + std::string(flag(s.pulseActive)) + ",\"count\":" + num(s.pulses) +
       ",\"lastMs\":" + ms(s.lastPulseLength) + "}";
  j += ",\"buzzer\":{\"sounding\":" + std::string(flag(s.buzzerSounding)) +
       ",\"notesPlayed\":" + num(s.notesPlayed) + ",\"tune\":" + tune + "}";
  // The index is the number of the sensor, E1 to E6; slot 0 is not sent. The lid goes out as a
  // word, where active means closed.
  j += ",\"sensors\":{\"e1\":" + std::string(flag(s.sensors[1])) +
       ",\"lid\":" + (s.sensors[2] ? "\"closed\"" : "\"open\"") + ",\"button\":" + flag(s.sensors[3]) +
       ",\"nearEnd\":" + flag(s.sensors[4]) + ",\"e5\":" + flag(s.sensors[5]) +
       ",\"paperOut\":" + flag(s.sensors[6]) + "}";
  j += ",\"analog\":[" + num(s.analog1) + "," + num(s.analog2) + "]";
  j += ",\"paper\":{\"linesBurned\":" + num(s.linesBurned) + ",\"linesOnRoll\":" + num(s.linesOnRoll) +
       ",\"incompleteLines\":" + num(s.incompleteLines) +
       ",\"linesWithoutPaper\":" + num(s.linesWithoutPaper) + ",\"pieces\":" + num(s.piecesWritten) +
       ",\"lastPiece\":" + quote(s.lastPiece) + ",\"folder\":" + quote(s.paperFolder) +
       ",\"error\":" + quote(s.paperError) + "}";
  return j + "}";
}

std::string StepsJson(const StepStats& st, std::size_t latest) {
  std::string j =
      "{\"steps\":" + num(st.steps) + ",\"judged\":" + num(st.judged) + ",\"late\":" + num(st.late);
  // The mean is taken over the steps that were not late. With 10 judged, 2 late and a total delay
  // of 4000000 ns it is 4000000 / 8 / 1000 = 500 us; with no step on time it is 0 rather than a
  // division by zero.
  std::uint64_t onTime = st.judged - st.late;
  j += ",\"maxDelayUs\":" + num(st.maxDelay / 1000) +
       ",\"meanDelayUs\":" + num(onTime ? st.totalDelay / onTime / 1000 : 0);
  j += ",\"recent\":[";
  // Skips the older records: of 100 kept and 64 wanted, it starts at index 36. When fewer are kept
  // than wanted it starts at 0, which also keeps the unsigned subtraction from wrapping.
  std::size_t from = st.recent.size() > latest ? st.recent.size() - latest : 0;
  for (std::size_t i = from; i < st.recent.size(); ++i) {
    const StepRecord& r = st.recent[i];
    j += (i > from ? ",{" : "{");
    // A transfer time of kNever is sent as null, so that a reader does not take the marker for a
    // real time.
    j += "\"stepUs\":" + num(r.stepAt / 1000) +
         ",\"transferUs\":" + (r.transferAt == soc::kNever ? std::string("null") : num(r.transferAt / 1000)) +
         ",\"nextStepUs\":" + num(r.nextStepAt / 1000) + ",\"late\":" + flag(r.late()) + "}";
  }
  return j + "]}";
}

std::string HandlePanelRequest(Mechanism& mechanism, const std::string& line) {
  // Exactly kPanelMaxLine bytes are still accepted.
  if (line.size() > kPanelMaxLine) return error("request too long");
  std::vector<std::string> w = words(line);
  if (w.empty()) return error("empty request; try \"help\"");
  const std::string& cmd = w[0];
  // Shared by the two-state sensors. A missing, extra or unknown word is refused with the two
  // words that would do, and the sensor keeps its state.
  auto sensorCommand = [&](Sensor sensor, const char* onWord, const char* offWord) {
    bool active = false;
    if (w.size() != 2 || !parseSwitch(w[1], onWord, offWord, active))
      return error(cmd + " takes \"" + onWord + "\" or \"" + offWord + "\"");
    mechanism.setSensor(sensor, active);
    return done();
  };
  if (cmd == "state" && w.size() == 1) return "{\"ok\":true,\"state\":" + StateJson(mechanism.state()) + "}";
  if (cmd == "lid") return sensorCommand(Sensor::Lid, "closed", "open");
  if (cmd == "paper-out") return sensorCommand(Sensor::PaperBreak, "on", "off");
  if (cmd == "near-end") return sensorCommand(Sensor::NearEnd, "on", "off");
  if (cmd == "button") return sensorCommand(Sensor::Button, "press", "release");
  if (cmd == "e1") return sensorCommand(Sensor::E1, "on", "off");
  if (cmd == "e5") return sensorCommand(Sensor::E5, "on", "off");
  if (cmd == "jam") {
    bool on = false;
    if (w.size() != 2 || !parseSwitch(w[1], "on", "off", on)) return error("jam takes \"on\" or \"off\"");
    mechanism.setJam(on);
    return done();
  }
  if (cmd == "analog") {
    char* end = nullptr;
    // Both numbers use the same end pointer, so the result for the input is saved in inputOk
    // before the second call overwrites it.
    unsigned long input = w.size() == 3 ? std::strtoul(w[1].c_str(), &end, 10) : 0;
    bool inputOk = end && *end == '\0';
    unsigned long value = w.size() == 3 ? std::strtoul(w[2].c_str(), &end, 10) : 0;
    // The order matters: the word count guards w[2], and setAnalog comes last so that it runs only
    // with a valid reading. The sign is tested by itself because strtoul accepts a minus and wraps
    // the value. Which inputs exist is left to setAnalog, whose refusal gives the same error.
    if (w.size() != 3 || !inputOk || !end || *end != '\0' || value > 1023 || w[2][0] == '-' ||
        !mechanism.setAnalog(unsigned(input), std::uint32_t(value)))
      return error("analog takes an input 1 or 2 and a reading 0..1023");
    return done();
  }
  if (cmd == "paper" && w.size() == 1) {
    std::string path = mechanism.writeRoll();
    // Read after writeRoll, so that the error and the line count belong to this write. An empty
    // path without an error is not a failure and is answered with "file":null.
    MechanismState s = mechanism.state();
    if (path.empty() && !s.paperError.empty()) return error(s.paperError);
    return "{\"ok\":true,\"file\":" + (path.empty() ? std::string("null") : quote(path)) +
           ",\"linesOnRoll\":" + num(s.linesOnRoll) + "}";
  }
  if (cmd == "steps") {
    if (w.size() == 2 && w[1] == "clear") {
      mechanism.clearStepStats();
      return done();
    }
    if (w.size() == 1 || (w.size() == 2 && w[1] == "all"))
      return "{\"ok\":true,\"steps\":" + StepsJson(mechanism.stepStats(), w.size() == 2 ? SIZE_MAX : 64) +
             "}";
    return error("steps takes nothing, \"all\" or \"clear\"");
  }
  if (cmd == "help")
    return "{\"ok\":true,\"requests\":[\"state\",\"lid open|closed\",\"paper-out on|off\",\"near-end "
           "on|off\","
           "\"button press|release\",\"e1 on|off\",\"e5 on|off\",\"analog 1|2 <0..1023>\",\"jam on|off\","
           "\"paper\",\"steps [all|clear]\",\"help\"]}";
  // The inner quote shows the request in quotation marks, and error() escapes the whole message
  // again for JSON. Only the first 64 bytes are echoed.
  return error("unknown request " + quote(line.substr(0, 64)) + "; try \"help\"");
}

}  // namespace ce::mech
