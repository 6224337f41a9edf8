// The PrintServerName status file: the device's name and a status block with
// version, identifier, time and the serial and network settings.
#pragma once

#include <string>

namespace spooler {

inline constexpr char kPrintServerNamePath[] = "\\ResidentFlash\\KSPOOL\\OUT\\PrintServerName";

// The status block, in code page 1251, with the shared current time. The
// start report to the monitoring server sends the same block.
std::string FormatStatusBlock();

// Replaces the status file whole: the name line, then the status block. A
// failed write leaves the old file and is reported (ReportStoreFailure).
void WritePrintServerName();

}  // namespace spooler
