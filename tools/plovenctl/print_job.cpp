/*
 * Turns a file or standard input into the bytes of a print job, sends them over a DeviceLink and
 * maps what the device does next to an exit code. PrintJob runs the steps in a fixed order:
 * ReadInput loads the whole input, EncodeJob checks and converts it, and ControlFrameWarning
 * inspects the encoded bytes. The connection is opened only after that, so a job refused by these
 * steps never reaches the device. The reading and encoding helpers return false with an error
 * string and leave the printing and the choice of exit code to PrintJob.
 */
#include "tools/plovenctl/print_job.h"

#include <fstream>
#include <iostream>
#include <iterator>

#include "platform/base/text_codec.h"
#include "tools/plovenctl/commands.h"  // the exit codes
#include "tools/plovenctl/frames.h"

namespace plovenctl {

namespace {

// Length of the UTF-8 sequence at `at`, 0 when it is not one.
std::size_t SequenceLength(const std::string& text, std::size_t at) {
  // Plain char may be signed, so bytes from 0x80 up are made unsigned before the comparisons and
  // shifts.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // The high bits of the lead byte give the length: 0xD0 >> 5 is 0x6, so two bytes; 0xE2 >> 4 is
  // 0xE, so three. A continuation byte such as 0x80 matches no case and gives 0.
  std::size_t n = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  // Must come before the loop, which would otherwise read past the end when the text stops in the
  // middle of a sequence.
  if (n == 0 || at + n > text.size()) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  // Leads 0xC0 and 0xC1 could only spell characters below 0x80, which have a one-byte form.
  if (n == 2 && lead < 0xC2) return 0;  // overlong
  return n;
}

std::string Position(const std::string& text, std::size_t at) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

int Refuse(const std::string& message) {
  std::cerr << "plovenctl: " << message << "\n";
  return kExitFailed;
}

// Reads job[2] without a check, so callers first make sure that the job has at least three bytes.
bool StartsJobCarrier(const std::string& job) {
  const char c = job[2];
  return c == 't' || c == '*' || (c >= '1' && c <= '5');
}

}  // namespace

bool ReadInput(const std::string& path, std::string* content, std::string* error) {
  if (path == "-") {
    *content = std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  *content = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool ParseEncoding(const std::string& name, TextEncoding* encoding) {
  if (name == "utf-8")
    *encoding = TextEncoding::kUtf8;
  else if (name == "cp1251")
    *encoding = TextEncoding::kCp1251;
  else if (name == "cp866")
    *encoding = TextEncoding::kCp866;
  else
    return false;
  return true;
}

bool EncodeJob(const std::string& text, TextEncoding encoding, std::string* job, std::string* error) {
  if (encoding == TextEncoding::kBytes) {
    *job = text;
    return true;
  }
  job->clear();
  // `at` stays on the first byte of a character, because it moves on by the length just checked.
  // On failure `job` keeps what was converted so far, so callers must not use it.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = SequenceLength(text, at);
    if (n == 0) {
      *error = "the file is not UTF-8 text at " + Position(text, at) + " (byte " + std::to_string(at) + ")";
      return false;
    }
    const std::string character = text.substr(at, n);
    if (n == 1 || encoding == TextEncoding::kUtf8) {
      *job += character;
    } else {
      const std::string converted = encoding == TextEncoding::kCp1251 ? ce::text::Cp1251FromUtf8(character)
                                                                      : ce::text::Cp866FromUtf8(character);
      // A "?" here means a failed conversion: a question mark in the text itself is one byte long
      // and was copied by the branch above.
      if (converted.size() != 1 || converted == "?") {
        *error = "\"" + character + "\" at " + Position(text, at) + " has no character in " +
                 (encoding == TextEncoding::kCp1251 ? "code page 1251" : "code page 866");
        return false;
      }
      *job += converted;
    }
    at += n;
  }
  return true;
}

std::string ControlFrameWarning(const std::string& job) {
  if (job.empty()) return "";
  switch (job[0]) {
    case 0x11:
      return "it starts with 0x11, the device's name query: it is answered, not printed";
    case 0x0F:
      return "it starts with 0x0F: the device takes it as a new name and renames itself";
    case 0x13:
      return "it starts with 0x13, a settings query or a new settings file: it is not printed";
    default:
      break;
  }
  if (job.size() >= 3 && job[0] == 0x1B && job[1] == 0x1B && !StartsJobCarrier(job))
    return "it starts with ESC ESC and a device command: the device answers it and prints nothing";
  // A job starting with ESC may carry a NUL this early, as in 1B 40 00; 41 00 42 gets the warning.
  // substr also copes with jobs shorter than three bytes.
  if (job[0] != 0x1B && job.substr(0, 3).find('\0') != std::string::npos)
    return "a NUL among its first three bytes makes the device drop it";
  return "";
}

int PrintJob(const Endpoint& endpoint, const std::string& path, const PrintOptions& options) {
  std::string text, job, error;
  if (!ReadInput(path, &text, &error)) return Refuse(error);
  if (!EncodeJob(text, options.encoding, &job, &error)) {
    std::cerr << "plovenctl: " << error << "\n";
    return kExitUsage;
  }
  if (job.empty()) return Refuse("the job is empty: nothing to print");
  // --raw lifts only this refusal; an empty or wrongly encoded job is still turned away above.
  if (const std::string warning = ControlFrameWarning(job); !warning.empty() && !options.raw) {
    std::cerr << "plovenctl: not sent: " << warning << " (--raw sends it as it is)\n";
    return kExitUsage;
  }

  DeviceLink link;
  if (!link.Connect(endpoint)) return Refuse("not delivered: " + link.error());
  if (!link.Send(job)) return Refuse("not delivered: " + link.error());
  link.FinishSending();
  // The device closes the connection once it has stored the job (and sent
  // its "OK" for the jobs that get one); a job it could not store resets
  // the connection.
  std::string answer;
  const bool closed = link.ReceiveUntilClosed(&answer);
  const std::string where = Describe(endpoint);
  // Tested before `closed`, so that a reset is reported as a failure and not as an unconfirmed
  // delivery.
  if (link.reset()) {
    return Refuse(
        "not stored: the device at " + where +
        " reset the connection (its flash may be full, or the spooler stopped); send the job again");
  }
  if (!closed) {
    std::cerr << "plovenctl: delivered, unconfirmed: " << job.size() << " bytes sent to " << where << ", but "
              << link.error() << "; the job may still print: check before sending it again\n";
    return kExitUnconfirmed;
  }
  // Only jobs starting with ESC ESC and a carrier byte must bring an OK; for others the closed
  // connection alone counts as confirmation.
  const bool wantsOk = job.size() >= 3 && job[0] == 0x1B && job[1] == 0x1B && StartsJobCarrier(job);
  if (wantsOk && !IsOk(answer)) {
    return Refuse("not stored: the device at " + where + " closed the connection without its OK");
  }
  std::cout << "sent " << job.size() << " bytes to " << where;
  if (IsOk(answer)) std::cout << " (device answered OK)";
  std::cout << "; the device stored the job\n";
  return kExitDone;
}

}  // namespace plovenctl
