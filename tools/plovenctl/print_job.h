// `plovenctl print`: a job to the raw print port, returning success only
// when the device confirms that it stored the job.
#pragma once

#include <string>

#include "tools/plovenctl/device_link.h"

namespace plovenctl {

// The job was sent whole but the device did not confirm it in time: it may
// still print, so a client must not send it again blindly.
inline constexpr int kExitUnconfirmed = 3;

enum class TextEncoding {
  kBytes,   // the file as it is
  kUtf8,    // checked to be UTF-8, sent as it is
  kCp1251,  // UTF-8 text converted to Windows-1251, the device's code page
  kCp866,   // UTF-8 text converted to DOS Cyrillic (for jobs that select it)
};

// The whole file, or standard input for "-"; false with `error` set.
bool ReadInput(const std::string& path, std::string* content, std::string* error);

// "utf-8", "cp1251", "cp866"; false for another name.
bool ParseEncoding(const std::string& name, TextEncoding* encoding);

// The job's bytes for the device; false with `error` naming the first
// character the code page lacks (line and column), or the first byte that
// is not UTF-8.
bool EncodeJob(const std::string& text, TextEncoding encoding, std::string* job, std::string* error);

// Why the first bytes make the job something other than a print job (a
// control frame, or a transfer the device drops); empty for a print job.
std::string ControlFrameWarning(const std::string& job);

struct PrintOptions {
  TextEncoding encoding = TextEncoding::kBytes;
  bool raw = false;  // send even what the device takes as a control frame
};

// Sends the file (or standard input for "-"); returns kExitDone when the
// device confirmed it, kExitFailed when it was not delivered or not stored,
// kExitUnconfirmed when it was delivered but not confirmed, kExitUsage for
// a job refused before sending.
int PrintJob(const Endpoint& endpoint, const std::string& path, const PrintOptions& options);

}  // namespace plovenctl
