// The printer-port library: a printer driver's way to its port ("LPT1:").
//
// The client calls run in the printing program; the port itself lives in
// ploven-device, where PrinterPortServer writes to and reads from the
// device manager's "LPT1:". Between the two only copies cross, over a
// Unix-domain socket in the device root's run folder.
#pragma once

#include <memory>
#include <string>

#include "platform/base/ce_types.h"

namespace ce {

// Opens the port `portName` ("LPT1:"). Returns a handle, or
// INVALID_HANDLE_VALUE (−1) when the device is not running or the port
// cannot be opened (it is open elsewhere, or no such device).
HANDLE PrinterOpen(LPCWSTR portName);
// Delivers all `count` bytes to the port, waiting while the port is busy.
// Returns non-zero when every byte was taken; FALSE (ERROR_WRITE_FAULT) when
// the port stopped taking bytes for longer than the port timeout, or the
// link broke.
BOOL PrinterSend(HANDLE port, const BYTE* bytes, DWORD count);
// Reads one reply of the port into `buffer` (up to `count` bytes); the
// number read goes to `received`.
BOOL PrinterRecv(HANDLE port, BYTE* buffer, DWORD count, DWORD* received);
BOOL PrinterClose(HANDLE port);
// Level 2 answers 4 bytes: the port's status word. Other levels fail with
// ERROR_INVALID_LEVEL.
BOOL GetPrinterInfo(HANDLE port, DWORD level, BYTE* buffer, DWORD size, DWORD* needed = nullptr);

inline constexpr DWORD ERROR_INVALID_LEVEL = 124;

}  // namespace ce

namespace ce::host {

// The socket the printer port listens on: RunFolder() + "/prnport.sock".
std::string PrinterPortSocketPath();

// The port side, run by ploven-device after the device manager has loaded
// its drivers. Each connection is one open port; a connection that ends
// closes its port.
class PrinterPortServer {
 public:
  // A send waits while the port takes nothing (its ring is full) and fails
  // once it has taken nothing for this long.
  static constexpr DWORD kDefaultStallTimeoutMs = 5000;

  // Listens on `socketPath` (PrinterPortSocketPath() by default). Returns
  // nullptr, with the reason in the debug output, when the socket cannot be
  // made.
  static std::unique_ptr<PrinterPortServer> Start(const std::string& socketPath = PrinterPortSocketPath(),
                                                  DWORD stallTimeoutMs = kDefaultStallTimeoutMs);
  ~PrinterPortServer();
  PrinterPortServer(const PrinterPortServer&) = delete;
  PrinterPortServer& operator=(const PrinterPortServer&) = delete;

  // Stops listening and closes every open port.
  void Stop();

 private:
  struct Impl;
  explicit PrinterPortServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Points the client calls at another socket (tests); empty restores the
// default.
void SetPrinterPortSocketPath(const std::string& socketPath);

}  // namespace ce::host
