// The spooler's settings model and the process-wide values that travel with
// it: print server name, version number, device identifier, MAC number, the
// shared current time and the 8-bit scratch string.
//
// Every field mirrors one key of "\ResidentFlash\CFG.ini". Texts are
// NUL-terminated code page 1251 strings of fixed capacity; a value longer
// than its field is cut to the capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/ce_types.h"
#include "spooler/base/shared_state.h"

namespace spooler {

inline constexpr std::size_t kStopBitsCapacity = 3;
inline constexpr std::size_t kParityCapacity = 7;
inline constexpr std::size_t kFlowControlCapacity = 15;
inline constexpr std::size_t kAddressCapacity = 31;
inline constexpr std::size_t kProgramCapacity = 255;

struct SettingsModel {
  std::int32_t lang = 1;  // 0 English, anything else Russian
  std::int32_t baudRate = 115200;
  std::int32_t bits = 8;
  char stopBits[kStopBitsCapacity + 1] = "1";
  char parity[kParityCapacity + 1] = "NONE";
  char flowControl[kFlowControlCapacity + 1] = "";
  std::int16_t bcPrint = 0;  // 0 print here, 1 relay host, 2 every peer
  std::int32_t dhcp = 1;
  char ipAddress[kAddressCapacity + 1] = "";
  char ipMask[kAddressCapacity + 1] = "";
  char ipGate[kAddressCapacity + 1] = "";
  std::int32_t brightness = 4;
  std::int16_t cutSheetFeederMode = 1;
  std::int32_t endPaperSensor = 0;
  std::int32_t logo = 2;
  std::int32_t beepsBefore = 0;
  std::int32_t beepsAfter = 0;
  char program[kProgramCapacity + 1] = "";  // stored in upper case
  std::int32_t debug = 0;
  std::uint32_t sumLen = 0;  // printed rows of 0.125 mm

  // The initial settings (start of a test).
  void Reset() { *this = SettingsModel{}; }
};

// The one settings model of the program.
extern SettingsModel Settings;

// Program version × 100; shown as "Ver.%u.%.2u".
inline constexpr std::int16_t nVersion = 150;

// Scratch file of the web page rewrites and the adapter instance name.
extern const std::u16string strTempPagePath;
extern const std::u16string strAdapterName;

// Copies `text` into a field of `capacity` characters (plus NUL), cutting it.
void CopyToField(char* field, std::size_t capacity, const char* text);
template <std::size_t N>
void CopyToField(char (&field)[N], const char* text) {
  CopyToField(field, N - 1, text);
}

// Converts a wide string into szScratch, one byte per UTF-16 unit (at most
// 255, then a NUL): a Cyrillic unit (U+0400–U+04FF) becomes its code page
// 1251 byte ('?' when that code page lacks it); any other unit gives its low
// byte, with 'a'–'z' upper-cased. Returns szScratch.
const char* ToScratchAnsi(std::u16string_view wide);

}  // namespace spooler
