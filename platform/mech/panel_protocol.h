// The panel protocol of a running device: one request line, one reply line.
//
// A request is words separated by blanks, ended by "\n" (at most 1024
// bytes). The reply is one line of JSON: {"ok":true, …} or
// {"ok":false,"error":"…"}. Requests:
//
//   state                      everything the back door shows
//   lid open|closed            sensor E2 (active = closed)
//   paper-out on|off           sensor E6, the paper break
//   near-end on|off            sensor E4
//   button press|release       sensor E3, the front-panel button
//   e1 on|off, e5 on|off       the spare inputs E1 and E5
//   analog 1|2 <0..1023>       analogue inputs 1 and 2
//   jam on|off                 cutter jam
//   paper                      write the piece on the roll now ("roll.png")
//   steps [all]                motor step timing (the latest 64 steps, or all kept)
//   steps clear                forget the step timing
//   help                       the list of requests
#pragma once

#include <string>

#include "platform/mech/mechanism.h"

namespace ce::mech {

inline constexpr std::size_t kPanelMaxLine = 1024;

// Answers one request line (without its "\n").
std::string HandlePanelRequest(Mechanism& mechanism, const std::string& line);

// JSON of the state and of the step timing, as the protocol sends them.
std::string StateJson(const MechanismState& state);
std::string StepsJson(const StepStats& stats, std::size_t latest);

}  // namespace ce::mech
