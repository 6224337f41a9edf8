// The printer-port library: a printer driver's way to its port ("LPT1:").
//
// The client calls run in the printing program; the port itself lives in
// ploven-device, where PrinterPortServer writes to and reads from the
// device manager's "LPT1:". Between the two only copies cross, over a
// Unix-domain socket in the device root's run folder.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/base/ce_types.h"

namespace ce {

// Opens the port `portName` ("LPT1:"). Returns a handle, or
// INVALID_HANDLE_VALUE (−1) when the device is not running or the port
// cannot be opened (it is open elsewhere, or no such device).
HANDLE PrinterOpen(LPCWSTR portName);
// Hands all `count` bytes to the port, in order behind the bytes sent
// before. Sends are batched and pipelined: the bytes are held with the sends
// before them until a batch is full (a quarter of the window), the next
// PrinterRecv, GetPrinterInfo or PrinterClose of the handle, or
// SettlePrinterPorts, and are then shipped in one packet; the call waits
// only while a window of bytes (SetPrinterPortWindow) is still on its way —
// that is, while the port is busy and takes nothing. Every byte sent is
// taken by the port before a later PrinterRecv, GetPrinterInfo or
// PrinterClose of the handle is answered. A program that sends and then
// makes none of these calls must call SettlePrinterPorts (the graphics
// system does at the end of every call into a printer driver).
//
// A send fails (ERROR_WRITE_FAULT) when the port stopped taking bytes for
// longer than the port timeout; the bytes not taken and the sends handed
// over behind it are dropped. The failure is reported by the next call on
// the handle that waits for the port (a PrinterSend that must wait for
// room, whose bytes are then not sent; PrinterRecv or GetPrinterInfo, which
// then return nothing) or by SettlePrinterPorts. FALSE also when the link
// broke.
BOOL PrinterSend(HANDLE port, const BYTE* bytes, DWORD count);
// Reads one reply of the port into `buffer` (up to `count` bytes); the
// number read goes to `received`. The port has taken every byte sent before.
BOOL PrinterRecv(HANDLE port, BYTE* buffer, DWORD count, DWORD* received);
// Waits until the port has taken every byte sent, then closes it.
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

// How many bytes of sends may be on their way to the port at once
// (prnport::kDefaultWindowBytes); 0 makes every PrinterSend wait until the
// port has taken its bytes, and report its own failure (tests, benchmarks).
void SetPrinterPortWindow(std::size_t bytes);

// Waits until the port of every printer-port handle of this process has
// taken or refused every byte sent. False, with the error as the last
// error, when a send had failed and was not reported yet: it is reported
// here instead of by the next call on its handle. The graphics system calls
// it at the end of each call into a printer driver, so that when EndPage or
// ExtEscape returns, the device has everything the driver sent.
bool SettlePrinterPorts();

}  // namespace ce::host
