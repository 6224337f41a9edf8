// Maintenance services: starting the application the PROGRAM setting names,
// and re-binding the network adapter after its settings changed.
#pragma once

#include <string>

namespace spooler {

// How PROGRAM splits into what ShellExecuteEx is given: the file (up to the
// first blank), the parameters (after it) and the working folder (up to the
// last backslash).
struct ProgramCommand {
  std::string file;
  std::string parameters;
  std::string folder;
};
ProgramCommand SplitProgram(const std::string& program);

// Starts PROGRAM when it lies under "\RESIDENTFLASH\" ("SHEL" log line and
// "Start App OK" / "Start App Fail" in the status line).
void StartProgram();

// Re-binds the adapter "ENDS4ISA1" through "NDS0:" ("BIND" log lines).
void RebindAdapter();

}  // namespace spooler
