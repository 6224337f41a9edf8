/*
 * Builds a text report of the device's state and settings and hands it to the spool as a print
 * job. BuildSettingsReport fills a Report piece by piece, in the order in which the lines are
 * printed, reading the global settings and shared state as it goes. Text that differs by language
 * is chosen by Settings.lang and converted to code page 1251 on the way in; the rest is plain
 * ASCII or comes from the settings. PrintSettingsReport spools the result first and starts
 * printing only if the printer is ready.
 */
#include "spooler/panel/settings_report.h"

#include <cstdarg>
#include <cstdio>

#include "platform/base/text_codec.h"
#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "spooler/base/settings.h"
#include "spooler/base/shared_state.h"
#include "spooler/base/status_display.h"
#include "spooler/panel/panel_state.h"
#include "spooler/spool/spool_store.h"

namespace spooler {

namespace {

// Collects the report in one string that never grows beyond kSettingsReportLimit - 1 bytes, which
// leaves room for the terminating zero. Once it is full, later pieces are dropped without a sign,
// so the end of the report is what gets lost.
class Report {
 public:
  // Appends a piece formatted from `format` (code page 1251); a piece that
  // would pass the limit is cut there.
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char piece[kSettingsReportLimit];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (length <= 0) return;
    // vsnprintf returns the length the whole piece would have had, not what fitted. For a piece of
    // 5000 bytes only 4095 are in the buffer, and the minimum keeps append from reading past it.
    text_.append(piece, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof piece - 1));
    if (text_.size() >= kSettingsReportLimit) text_.resize(kSettingsReportLimit - 1);
  }
  // The English or the Russian text (UTF-8 here, code page 1251 in the report).
  void AddText(const char* english, const char* russian) {
    // Passing the text through "%s" keeps a percent sign in it literal. The converted string is a
    // temporary that lives until Add returns, which is long enough because Add copies the bytes.
    Add("%s", Settings.lang == 0 ? english : ce::text::Cp1251FromUtf8(russian).c_str());
  }
  // Both formats must take the same values in the same order and of the same types. The compiler
  // does not check this, since the format is chosen at run time. The values go through C variable
  // arguments, so pass a const char* and not a std::string.
  template <typename... Values>
  void AddByLanguage(const char* english, const char* russian, Values... values) {
    const std::string format = Settings.lang == 0 ? english : ce::text::Cp1251FromUtf8(russian);
    AddFormat(format.c_str(), values...);
  }
  const std::string& text() const { return text_; }

 private:
  template <typename... Values>
  void AddFormat(const char* format, Values... values) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    // The warnings are silenced around this single call, so direct calls of Add with a literal
    // format are still checked.
    Add(format, values...);
#pragma GCC diagnostic pop
  }
  std::string text_;
};

// Rounds down to whole kilobytes and pads to five places: 1048576 bytes give " 1024". Dividing
// before the cast matters, because a byte count above 4 GB would not fit the 32-bit number.
std::string KilobytesText(unsigned long long bytes) {
  char text[24];
  std::snprintf(text, sizeof text, "%5u", static_cast<unsigned>(bytes / 1024));
  return text;
}

// A line chosen by a setting's value from a table; values outside it print
// nothing.
struct ValueLine {
  int value;
  const char* english;
  const char* russian;
};

// Stops at the first match, so the order of a table matters only if it repeats a value.
template <std::size_t N>
void AddValueLine(Report& report, int value, const ValueLine (&lines)[N]) {
  for (const ValueLine& line : lines)
    if (line.value == value) {
      report.AddText(line.english, line.russian);
      return;
    }
}

}  // namespace

std::string BuildSettingsReport() {
  const std::string deviceId = ToScratchAnsi(shared.strDeviceId);
  const ce::SYSTEMTIME& now = shared.stCurrentTime;
  Report report;
  // The literal is split because a hex escape takes in every hex digit that follows: written
  // together, the "E" would become part of the escape. The same holds for the "4" and "5" below.
  report.Add(
      "\x1b"
      "E");
  report.Add("%.2u.%.2u.%u %.2u:%.2u:%.2u\r\n", unsigned{now.wDay}, unsigned{now.wMonth}, unsigned{now.wYear},
             unsigned{now.wHour}, unsigned{now.wMinute}, unsigned{now.wSecond});
  report.Add(
      "\x1b"
      "4");
  // The version is one number with two decimal places: 150 prints as 1.50 and 105 as 1.05.
  report.Add("PLOVEN-600 Ver.%u.%.2u\n", unsigned(nVersion / 100), unsigned(nVersion % 100));
  report.AddByLanguage("FabricNum=%s (%u)\n", "Зав.номер=%s (%u)\n", deviceId.c_str(),
                       unsigned{shared.nMacNumber});
  report.Add(
      "\x1b"
      "5");

  // The results start at zero and the return value is not looked at, so a query that writes
  // nothing prints zeros.
  ce::ULARGE_INTEGER freeBytes{}, totalBytes{}, totalFree{};
  ce::GetDiskFreeSpaceExW(u"\\ResidentFlash", &freeBytes, &totalBytes, &totalFree);
  report.Add("\nFLASH free/total=%s/%sK\r\n", KilobytesText(freeBytes.QuadPart).c_str(),
             KilobytesText(totalBytes.QuadPart).c_str());
  ce::MEMORYSTATUS memory{};
  memory.dwLength = sizeof memory;
  ce::GlobalMemoryStatus(&memory);
  report.Add("RAM free/total  =%5u/%5uK\r\n", unsigned(memory.dwAvailPhys / 1024),
             unsigned(memory.dwTotalPhys / 1024));
  ce::STORE_INFORMATION store{};
  ce::GetStoreInformation(&store);
  report.Add("FILE free/total =%5u/%5uK\r\n", unsigned(store.dwFreeSize / 1024),
             unsigned(store.dwStoreSize / 1024));
  // One unit of sumLen is an eighth of a millimetre: 8000 * 0.000125 prints as 1.000.
  report.AddByLanguage("Mileage(m)=%.3f\r\n", "Пробег(m)=%.3f\r\n", Settings.sumLen * 0.000125);

  report.AddText("\nThe current parameters are:\r\n\r\nLANGUAGE=ENGLISH\r\n",
                 "\nТекущие настройки:\r\n\r\nLANGUAGE=RUSSIAN\r\n");
  report.AddText("Com-port setup:\r\n", "Установки COM-порта:\r\n");
  report.AddByLanguage("   Baudrate=%u\r\n", "   Скорость=%u\r\n", unsigned(Settings.baudRate));
  report.AddByLanguage("   Bits=%u\r\n", "   Битов=%u\r\n", unsigned(Settings.bits));
  report.AddByLanguage("   StopBits=%s\r\n", "   Стоповых битов=%s\r\n", Settings.stopBits);
  report.AddByLanguage("   Parity=%s\r\n", "   Четность=%s\r\n", Settings.parity);
  report.AddByLanguage("   Flow control=%s\r\n", "   Управление потоком=%s\r\n", Settings.flowControl);
  report.AddByLanguage("   Scaner Mode=%u\r\n", "   Режим сканера=%u\r\n", unsigned(Settings.bcPrint));
  report.AddText("Network setup:\r\n", "Установки TCP/IP:\r\n");
  report.Add("%s", Settings.dhcp == 0 ? "   DHCP disabled\r\n" : "   DHCP enabled\r\n");
  report.Add("   IP address=%s\r\n", Settings.ipAddress);
  report.Add("   MASK=%s\r\n", Settings.ipMask);
  report.Add("   GATE=%s\r\n", Settings.ipGate);
  // A fixed line; no setting is read for it.
  report.AddText("Quality=Draft\r\n", "Режим печати=Быстро\r\n");

  // The values 1 and 2 share one text, so the report does not tell them apart.
  static constexpr ValueLine kBrightness[] = {
      {0, "Brightness=WEAK\r\n", "Яркость печати=Бледно\r\n"},
      {1, "Brightness=NORMAL\r\n", "Яркость печати=Нормально\r\n"},
      {2, "Brightness=NORMAL\r\n", "Яркость печати=Нормально\r\n"},
      {3, "Brightness=BRIGHT\r\n", "Яркость печати=Ярко\r\n"},
      {4, "Brightness=VERY BRIGHT\r\n", "Яркость печати=Очень ярко\r\n"},
  };
  AddValueLine(report, Settings.brightness, kBrightness);
  static constexpr ValueLine kCutting[] = {
      {0, "Cutting=Without CUT\r\n", "Отрезка=Без  отрезки\r\n"},
      {2, "Cutting=PARTIAL\r\n", "Отрезка=Частичная отрезка\r\n"},
      {1, "Cutting=FULL\r\n", "Отрезка=Полная отрезка\r\n"},
  };
  AddValueLine(report, Settings.cutSheetFeederMode, kCutting);
  static constexpr ValueLine kPaperSensor[] = {
      {0, "End paper sensor=OFF\r\n", "Датчик конца бумаги=выключен\r\n"},
      {1, "End paper sensor=ON\r\n", "Датчик конца бумаги=включен\r\n"},
  };
  AddValueLine(report, Settings.endPaperSensor, kPaperSensor);
  static constexpr ValueLine kDebug[] = {
      {0, "DEBUG=OFF\r\n", "Отладка=выключена\r\n"},
      {1, "DEBUG=ON\r\n", "Отладка=включена\r\n"},
  };
  AddValueLine(report, Settings.debug, kDebug);
  static constexpr ValueLine kLongTest[] = {
      {0, "LONG TESTING=OFF\r\n", "Тестовый прогон=выключен\r\n"},
      {1, "LONG TESTING=ON\r\n", "Тестовый прогон=включен\r\n"},
  };
  // Unlike the lines above, this one reads the shared state and not Settings.
  AddValueLine(report, shared.bLongTest, kLongTest);
  report.Add("-----------------------------\r\n\r\n\r\n");
  return report.text();
}

// The size is one more than the text, so the terminating zero that c_str() guarantees becomes the
// last byte of the job. If the printer is not ready, the job simply stays in the spool.
void PrintSettingsReport() {
  const std::string report = BuildSettingsReport();
  // The job carries its marking as the menu's printout: a job that reached
  // the spool earlier and prints first cannot take it.
  SpoolBuffer(report.c_str(), report.size() + 1, JobKind::kMenuPrintout);
  if (CheckPrinterState(0)) PrintSpooledJobs();
}

}  // namespace spooler
