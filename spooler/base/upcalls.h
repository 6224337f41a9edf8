// Calls from the lower layers up into the subsystems above them. A settings
// change sets the adapter's TCP/IP settings and the serial intake going, the
// liveness refresh rewrites the date file and the clock command sets the
// clock. The program fills the table at start-up (RegisterUpcalls); until
// then every entry does nothing.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/ce_types.h"

namespace spooler {

struct Upcalls {
  // ApplyTcpIpSettings (the web administration).
  void (*applyTcpIpSettings)(int mode) = [](int) {};
  // ApplySerialSettings (the web administration).
  void (*applySerialSettings)() = [] {};
  // RestartCom1 (the serial intake).
  void (*restartCom1)() = [] {};
  // RelayBlock and DeliverBlock (peer delivery): a block of a serial
  // transfer for the relay host or every peer.
  void (*relayBlock)(const void* data, std::size_t length) = [](const void*, std::size_t) {};
  void (*deliverBlock)(const void* data, std::size_t length) = [](const void*, std::size_t) {};
  // WriteDateFile (the device clock).
  void (*writeDateFile)() = [] {};
  // SetClockVerified (the device clock).
  void (*setClockVerified)(const ce::SYSTEMTIME& time) = [](const ce::SYSTEMTIME&) {};
  // printKeyImage (the document interpreter), after an intake stored
  // "\keys.bmp".
  void (*printKeyImage)() = [] {};
  // LogoFilePath (the web administration): the file of a logo number; no
  // file until filled in.
  std::u16string (*logoFilePath)(int number) = [](int) { return std::u16string(); };
  // RunMenu (the front panel), for the printer opening at start-up when the
  // button is held; the caller has set bMenuActive.
  void (*runMenu)() = [] {};
  // ScanLogoFiles (the web administration): rebuilds the logo list.
  int (*scanLogoFiles)() = [] { return 0; };
  // A device command of the text language (ESC ESC "3", ESC ESC "7") printed
  // as a job of its own on the one job context (the document interpreter):
  // kPanelJobBusy when a job is open, kPanelJobFailed when none could be
  // begun, kPanelJobPrinted.
  int (*printPanelCommand)(const char* bytes, unsigned length) = [](const char*, unsigned) { return 0; };
  // Starts the long test (the print timer): reference time now with its hour
  // 0, count 0, bLongTest 1.
  void (*startLongTest)() = [] {};
};

inline constexpr int kPanelJobFailed = 0;
inline constexpr int kPanelJobPrinted = 1;
inline constexpr int kPanelJobBusy = -1;

extern Upcalls upcalls;

}  // namespace spooler
