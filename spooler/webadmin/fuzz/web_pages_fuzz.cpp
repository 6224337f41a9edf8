// libFuzzer target: any byte string as the line of "\mess.txt" and as an
// administration page. The form scans never write past a setting (guard
// bytes after each text); a serial-port page without its marker comes back
// unchanged and a rewritten one does not change again; a logo name never
// adds markup.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "spooler/base/settings.h"
#include "spooler/webadmin/form_results.h"
#include "spooler/webadmin/page_text.h"

namespace {

struct Guarded {
  char text[spooler::kAddressCapacity + 1];
  char guard[8];
};

void Check(bool condition) {
  if (!condition) std::abort();
}

void ScanAll(const std::string& line) {
  static const char* const kFormats[] = {
      "DHCP=%u IP_Adress=%s IP_Maska=%s IP_Gate=%s",
      "Baudrate=%u Bits=%u Parity=%s StopBits=%s FlowControl=%s",
      "LOGO_number=%u",
  };
  for (const char* format : kFormats) {
    std::int32_t a = 0, b = 0;
    Guarded x{}, y{}, z{};
    for (Guarded* g : {&x, &y, &z}) std::memcpy(g->guard, "GUARD!!", 8);
    spooler::ScanFormLine(line.c_str(), format,
                          {spooler::NumberField(&a), spooler::TextField(x.text), spooler::TextField(y.text),
                           spooler::TextField(z.text), spooler::NumberField(&b)});
    for (Guarded* g : {&x, &y, &z}) Check(std::memcmp(g->guard, "GUARD!!", 8) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  ScanAll(input.substr(0, std::min<std::size_t>(size, 254)));

  spooler::SettingsModel settings;
  spooler::CopyToField(settings.ipAddress, "127.0.0.5");
  for (auto language : {spooler::PageLanguage::kEnglish, spooler::PageLanguage::kRussian}) {
    const std::string serial = spooler::RewriteSerialPageText(input, settings, language);
    if (std::string_view(input).substr(0, spooler::kPageHead).find("<select name=\"Baudrate") ==
        std::string::npos)
      Check(serial == input);
    Check(spooler::RewriteSerialPageText(serial, settings, language) == serial);
    spooler::RewriteNetworkPageText(input, settings, language);
    const char names[2][32] = {"LOGO1.bmp", "LOGO\"<x>.bmp"};
    const std::string logo = spooler::RewriteLogoPageText(input, 3, names, 2, language);
    Check(logo.find("<x>") == std::string::npos || input.find("<x>") != std::string::npos);
  }
  const std::string links = spooler::RewriteLinksText(input, "127.0.0.5");
  if (input.find("http://") == std::string::npos) Check(links == input);
  return 0;
}
