/*
 * ConfigureCom1 opens COM1 and leaves the handle in intake.hCOM1Port, which the read and write
 * helpers share, so it has to run before ListenCOM1Proc starts. That thread waits for a received
 * character, and ServeTransfer then gathers the transfer in "\temp2". ActOnTransfer looks at the
 * first bytes of that file to tell a command from a print job and answers or spools it; for most
 * transfers an acknowledgement follows. RestartCom1 repeats the setup after a settings change, in
 * place on the COM1 thread and with a new thread elsewhere.
 */
#include "spooler/intake/serial_intake.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/comm/comm.h"
#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"
#include "spooler/base/event_log.h"
#include "spooler/base/settings.h"
#include "spooler/base/shared_state.h"
#include "spooler/base/status_display.h"
#include "spooler/base/upcalls.h"
#include "spooler/intake/intake_state.h"
#include "spooler/spool/remote_settings.h"
#include "spooler/spool/spool_store.h"
#include "spooler/spool/status_file.h"

namespace spooler {

namespace {

constexpr char16_t kKeyImagePath[] = u"\\keys.bmp";
constexpr char16_t kSerialTempPathW[] = u"\\temp2";
constexpr std::size_t kSerialSettingsLimit = 65536;

// Set on the COM1 thread, so that a restart asked from it (a settings record
// that came over COM1) reconfigures the port in place instead of ending the
// thread that asked.
thread_local bool tOnCom1Thread = false;

// Two values count as closed, because CreateFileW reports failure with INVALID_HANDLE_VALUE and
// CreateThread with null.
bool IsOpen(ce::HANDLE handle) { return handle != nullptr && handle != ce::INVALID_HANDLE_VALUE; }

// Resets the handle after closing it, so that a second call does nothing.
void ClosePort() {
  if (IsOpen(intake.hCOM1Port)) ce::CloseHandle(intake.hCOM1Port);
  intake.hCOM1Port = ce::INVALID_HANDLE_VALUE;
}

// The step is 4 for reading the port state, 5 for setting it and 6 for the event mask. The status
// text is plain ASCII, so widening it char by char is enough; the Cyrillic log text goes through
// Cp1251.
void ReportConfigurationError(int step) {
  char status[32], text[64];
  std::snprintf(status, sizeof status, "COM1 err conf %d!", step);
  std::snprintf(text, sizeof text, "Ошибка конфигурирования %d!", step);
  ShowStatusLine(std::u16string(status, status + std::strlen(status)));
  WriteLog("ERR ", Cp1251(text));
}

// True when one of the last (up to) three bytes is a form feed.
bool FormFeedNearEnd(const unsigned char* tail, std::size_t n) {
  return std::find(tail, tail + n, 0x0C) != tail + n;
}

// Mode "wb" starts a new transfer and discards the bytes of the last one; "ab" adds the later
// blocks.
void WriteTemp(const unsigned char* data, std::size_t n, const char* mode) {
  if (std::FILE* file = ce::fopen(kSerialTempPath, mode)) {
    std::fwrite(data, 1, n, file);
    std::fclose(file);
  }
}

// Up to `limit` bytes from the start of "\temp2".
std::vector<unsigned char> ReadTemp(std::size_t limit) {
  // A file that cannot be opened gives an empty vector, which ActOnTransfer treats as a dropped
  // transfer.
  std::vector<unsigned char> bytes(limit);
  std::size_t n = 0;
  if (std::FILE* file = ce::fopen(kSerialTempPath, "rb")) {
    n = std::fread(bytes.data(), 1, limit, file);
    std::fclose(file);
  }
  bytes.resize(n);
  return bytes;
}

// Sends a reply followed by its check value (the XOR of its bytes).
void Reply(const std::string& bytes) {
  std::string framed = bytes;
  // For "OK" the check byte is 4F xor 4B = 04, so three bytes go out.
  framed.push_back(static_cast<char>(CheckValue(bytes)));
  ce::DWORD written = 0;
  ce::WriteFile(intake.hCOM1Port, framed.data(), static_cast<ce::DWORD>(framed.size()), &written, nullptr);
}

void Acknowledge(std::size_t total) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "RECV%u", static_cast<unsigned>(total));
  ce::DWORD written = 0;
  // n + 1 sends the terminating zero too: a total of 20 goes out as "RECV20" and 00, seven bytes.
  ce::WriteFile(intake.hCOM1Port, text, static_cast<ce::DWORD>(n + 1), &written, nullptr);
}

std::string NameReply(char command) {
  std::string reply(1, command);
  reply += shared.szPrintServerName;
  return reply;
}

void ChangeName() {
  // One byte more than the name's capacity, because byte 0 is the command 0F, which the loop
  // skips.
  const std::vector<unsigned char> frame = ReadTemp(kPrintServerNameCapacity + 1);
  std::string name;
  for (std::size_t i = 1; i < frame.size() && frame[i] != 0; ++i) name.push_back(static_cast<char>(frame[i]));
  CopyToField(shared.szPrintServerName, name.c_str());
  WritePrintServerName();
  // Built from the shared field after the copy, so the sender reads back the name now in force.
  Reply(NameReply('\x0F'));
  ShowStatusLine(ReadyText());
}

void InstallSettings() {
  // The record is read whole from "\temp2", however many blocks it came in.
  std::vector<unsigned char> record = ReadTemp(kSerialSettingsLimit);
  // Sent before the record is applied: a changed serial setting can lead to RestartCom1, which
  // would reopen the port at a speed the sender does not yet use.
  Reply("OK");
  ApplyRemoteSettings(record.data(), static_cast<int>(record.size()));
}

void TakeKeyImage() {
  // MoveFileW does not replace an existing file, so the old image goes first. The move takes
  // "\temp2" away, and the image keeps its three command bytes.
  ce::DeleteFileW(kKeyImagePath);
  ce::MoveFileW(kSerialTempPathW, kKeyImagePath);
  upcalls.printKeyImage();
}

// Acts on the transfer in "\temp2". Returns false when it was dropped.
bool ActOnTransfer() {
  const std::vector<unsigned char> head = ReadTemp(3);
  // A byte that did not come reads as -1, which matches no command and fails the range tests. A
  // lone 0F is therefore spooled as a job, not taken as a name change.
  const auto at = [&](std::size_t i) -> int { return i < head.size() ? head[i] : -1; };
  if (head.empty()) return false;
  if (at(0) == 0x11) {
    Reply(NameReply('\x11'));
    ShowStatusLine(ReadyText());
  } else if (at(0) == 0x0F && at(1) > 0x20) {
    ChangeName();
  } else if (at(0) == 0x13 && at(1) == 0x13) {
    ce::BYTE reply[kSettingsReplySize];
    const int n = BuildSettingsReply(reply);
    Reply(std::string(reinterpret_cast<const char*>(reply), static_cast<std::size_t>(n)));
  } else if (at(0) == 0x13 && at(1) == 0x12) {
    InstallSettings();
  } else if (at(0) == 0x1B && at(1) == 0x1B) {
    if (at(2) == 't') {
      // The argument is the number of leading bytes left out of the job: 1B 1B 't' "ABC" is
      // spooled as "ABC", while 0 keeps the whole transfer.
      SpoolSerialJob(3);
      Reply("OK");
    } else if (at(2) == '*') {
      TakeKeyImage();
      Reply("OK");
    } else if (at(2) >= '1' && at(2) <= '5') {
      SpoolSerialJob(0);
    } else {
      return false;
    }
  } else if (at(0) == 0x1B || std::find(head.begin(), head.end(), 0) == head.end()) {
    // 41 00 42 is dropped for the zero among its first three bytes, but 1B 40 00 is still a job,
    // because the single 1B is tested first.
    SpoolSerialJob(0);
  } else {
    return false;
  }
  return true;
}

bool ReadBytes(void* buffer, ce::DWORD count, ce::DWORD* got) {
  *got = 0;
  // A read that times out succeeds with no bytes, so the count is tested as well; callers take
  // both cases as the end of the data.
  return ce::ReadFile(intake.hCOM1Port, buffer, count, got, nullptr) && *got > 0;
}

// Complete and Open both let the transfer be acted on; TooBig makes the caller drop it.
enum class Ending { Complete, Open, TooBig };

// Phase 2: blocks until the line stays quiet, at most two passes.
Ending CollectRest(std::size_t* total, unsigned char tail[3], std::size_t* tailCount) {
  unsigned char block[kSerialBlock];
  for (int pass = 0; pass < 2; ++pass) {
    // Gives a sender that paused another half second before the transfer is taken as finished.
    if (pass > 0) ce::Sleep(500);
    ce::DWORD got = 0;
    while (ReadBytes(block, sizeof block, &got)) {
      WriteTemp(block, got, "ab");
      *total += got;
      for (ce::DWORD i = 0; i < got; ++i) {
        // Keeps the last three bytes in order: with "abc" held, a "d" makes it "bcd".
        if (*tailCount == 3) std::memmove(tail, tail + 1, 2);
        tail[*tailCount == 3 ? 2 : (*tailCount)++] = block[i];
      }
      if (*total > kSerialJobLimit) return Ending::TooBig;
      // A short block ending in a form feed ends the transfer at once. After a full block more may
      // be waiting, so reading goes on.
      if (got < sizeof block && block[got - 1] == 0x0C) return Ending::Complete;
    }
    // A transfer below one block may carry up to two bytes after its form feed, such as 0C 0D 0A.
    if (*total < kSerialBlock && FormFeedNearEnd(tail, *tailCount)) return Ending::Complete;
  }
  return Ending::Open;
}

// One transfer, from its first byte to its answer.
void ServeTransfer(unsigned char first) {
  ShowStatusLine(ByLanguage(u"RECV OVER COM", u"ПРИЕМ ЧЕРЕЗ COM"));
  unsigned char block[kSerialBlock];
  // The listener has already taken this byte off the port, so it goes back in front. The others
  // are read singly, so that a short gap ends the block.
  block[0] = first;
  std::size_t held = 1;
  ce::DWORD got = 0;
  while (held < kSerialBlock && ReadBytes(block + held, 1, &got)) ++held;
  WriteTemp(block, held, "wb");

  // With bcPrint set, a transfer shorter than a block is spooled as it stands: no command is
  // looked for and no acknowledgement is sent.
  if (held < kSerialBlock && Settings.bcPrint != 0) {
    SpoolSerialJob(0);
    ShowStatusLine(ReadyText());
    ce::Sleep(200);
    return;
  }

  std::size_t total = held;
  std::size_t tailCount = std::min<std::size_t>(held, 3);
  unsigned char tail[3] = {};
  std::memcpy(tail, block + held - tailCount, tailCount);
  const bool complete = held >= 3 && held < kSerialBlock && FormFeedNearEnd(tail, tailCount);
  // Transfers of up to 16 bytes skip the second phase, so short commands are answered without its
  // half-second wait. A full block of 1024 is not complete even with a form feed at its end, since
  // more may follow.
  if (held > 16 && !complete && CollectRest(&total, tail, &tailCount) == Ending::TooBig) {
    WriteLog("ERR1", "Too big file");
    ShowStatusLine(u"Too big file");
    // The rest of it is dropped too, so that it does not come back as a
    // transfer of its own.
    while (ReadBytes(block, sizeof block, &got)) {
    }
    ce::Sleep(1000);
    ce::PurgeComm(intake.hCOM1Port, ce::PURGE_TXCLEAR | ce::PURGE_RXCLEAR);
    return;
  }

  // 11 57 48 gets the same name reply as 11 alone, but no "RECV" after it.
  const bool nameOnly = held >= 3 && block[0] == 0x11 && block[1] == 'W' && block[2] == 'H';
  if (!ActOnTransfer()) ShowStatusLine(ReadyText());
  if (!nameOnly) Acknowledge(total);
  ce::Sleep(200);
}

// Starts from the state the driver reported, so fields not set here keep their values; an unknown
// flow setting leaves flow control as it was.
ce::DCB PortConfiguration(ce::DCB dcb) {
  dcb.BaudRate = static_cast<ce::DWORD>(Settings.baudRate);
  dcb.ByteSize = static_cast<ce::BYTE>(Settings.bits);
  const std::string stopBits = Settings.stopBits;
  // "1.5" counts only with 5 data bits; with 8 it falls back to one stop bit.
  dcb.StopBits = stopBits == "2"                           ? ce::TWOSTOPBITS
                 : stopBits == "1.5" && Settings.bits == 5 ? ce::ONE5STOPBITS
                                                           : ce::ONESTOPBIT;
  dcb.Parity = ParityCode(Settings.parity);
  dcb.fParity = dcb.Parity != ce::NOPARITY;
  const std::string flow = Settings.flowControl;
  if (flow == "DTR/DSR") {
    dcb.fOutxCtsFlow = 0;
    dcb.fDtrControl = ce::DTR_CONTROL_ENABLE;
    dcb.fRtsControl = ce::RTS_CONTROL_DISABLE;
  } else if (flow == "RTS/CTS") {
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = ce::DTR_CONTROL_DISABLE;
    dcb.fRtsControl = ce::RTS_CONTROL_ENABLE;
  } else if (flow == "XON/XOFF") {
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = ce::DTR_CONTROL_DISABLE;
    dcb.fRtsControl = ce::RTS_CONTROL_DISABLE;
    dcb.fOutX = 1;
    dcb.fInX = 1;
  }
  return dcb;
}

}  // namespace

ce::BYTE CheckValue(const std::string& bytes) {
  ce::BYTE check = 0;
  for (char c : bytes) check ^= static_cast<ce::BYTE>(c);
  return check;
}

ce::BYTE ParityCode(const char* parity) {
  const std::string p = parity;
  if (p == "SPACE") return ce::SPACEPARITY;
  if (p == "EVEN") return ce::EVENPARITY;
  if (p == "ODD") return ce::ODDPARITY;
  if (p == "MARK") return ce::MARKPARITY;
  return ce::NOPARITY;
}

void ConfigureCom1() {
  ClosePort();
  // Every failed attempt counts; a port opened before a failed step is
  // closed again, so that the next attempt can open it.
  for (int failures = 0; failures < 3;) {
    if (failures > 0) ce::Sleep(1000);
    intake.hCOM1Port = ce::CreateFileW(u"COM1:", ce::GENERIC_READ | ce::GENERIC_WRITE, 0, nullptr,
                                       ce::OPEN_EXISTING, 0, nullptr);
    if (!IsOpen(intake.hCOM1Port)) {
      intake.hCOM1Port = ce::INVALID_HANDLE_VALUE;
      ShowStatusLine(u"No COM-port 1 !");
      WriteLog("ERR ", Cp1251("Нет COM-порта!"));
      ++failures;
      continue;
    }
    ce::DCB dcb;
    int failedStep = 0;
    if (!ce::GetCommState(intake.hCOM1Port, &dcb)) {
      failedStep = 4;
    } else if (dcb = PortConfiguration(dcb); !ce::SetCommState(intake.hCOM1Port, &dcb)) {
      failedStep = 5;
    } else if (!ce::SetCommMask(intake.hCOM1Port, ce::EV_RXCHAR)) {
      failedStep = 6;
    }
    if (failedStep != 0) {
      ReportConfigurationError(failedStep);
      ClosePort();
      ++failures;
      continue;
    }
    ce::SetupComm(intake.hCOM1Port, 4096, 4096);
    // Drops what arrived before speed and framing were in place.
    ce::PurgeComm(intake.hCOM1Port, ce::PURGE_TXCLEAR | ce::PURGE_RXCLEAR);
    ce::FlushFileBuffers(intake.hCOM1Port);
    ce::DWORD errors = 0;
    ce::COMSTAT status{};
    ce::ClearCommError(intake.hCOM1Port, &errors, &status);
    // The total read time-out is multiplier times bytes asked for, plus 1 ms: up to 19200 baud
    // that is 5 ms for one byte and 4097 ms for a 1024-byte block, above it 2 ms and 1025 ms. A
    // gap of 100 ms between bytes also ends a block read.
    ce::COMMTIMEOUTS timeouts{100, Settings.baudRate <= 19200 ? 4u : 1u, 1, 10, 1};
    ce::SetCommTimeouts(intake.hCOM1Port, &timeouts);
    return;
  }
}

ce::DWORD ListenCOM1Proc(void*) {
  tOnCom1Thread = true;
  ce::PurgeComm(intake.hCOM1Port, ce::PURGE_TXCLEAR | ce::PURGE_RXCLEAR);
  for (;;) {
    // Looked at between transfers, so one in progress is finished first.
    if (shared.bTerminate) {
      WriteLog("COM1", "EXIT");
      ce::host::NoInterruptScope uninterrupted;
      ClosePort();
      return 18;
    }
    ce::DWORD events = 0;
    if (!ce::WaitCommEvent(intake.hCOM1Port, &events, nullptr) || (events & ce::EV_RXCHAR) == 0) {
      ce::Sleep(100);
      continue;
    }
    unsigned char first = 0;
    ce::DWORD got = 0;
    // The event can be left over from bytes the previous transfer already took; then there is
    // nothing to read.
    if (!ReadBytes(&first, 1, &got)) {
      ce::Sleep(200);
      continue;
    }
    ServeTransfer(first);
  }
}

void RestartCom1() {
  if (tOnCom1Thread) {
    ConfigureCom1();
    return;
  }
  ce::DWORD exitCode = 0;
  if (IsOpen(shared.hCOM1Thread) && ce::GetExitCodeThread(shared.hCOM1Thread, &exitCode) &&
      exitCode == ce::STILL_ACTIVE) {
    // The old thread has to be gone before the port is closed and reopened, because both threads
    // would use the same shared handle.
    ce::TerminateThread(shared.hCOM1Thread, 3);
    ce::WaitForSingleObject(shared.hCOM1Thread, 5000);
  }
  if (IsOpen(shared.hCOM1Thread)) ce::CloseHandle(shared.hCOM1Thread);
  shared.hCOM1Thread = ce::INVALID_HANDLE_VALUE;
  ClosePort();
  ce::Sleep(1);
  ConfigureCom1();
  ce::HANDLE thread = ce::CreateThread(nullptr, 0, ListenCOM1Proc, nullptr, 0, nullptr);
  shared.hCOM1Thread = thread != nullptr ? thread : ce::INVALID_HANDLE_VALUE;
}

}  // namespace spooler
