/*
 * Rewrites administration pages as strings in memory: each Rewrite function copies the parts of
 * the page it keeps and puts markup built from its arguments between them. The serial and network
 * pages share one scheme, a marker near the start, a generated block, then the old page from its
 * closing CENTER tag on. Links are handled piece by piece and the logo page line by line.
 * Addresses and file names go through HtmlEscaped before they enter the markup, and Russian labels
 * are converted to code page 1251.
 */
#include "spooler/webadmin/page_text.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/base/text_codec.h"

namespace spooler {
namespace {

std::string Cp1251(std::u16string_view text) { return ce::text::Cp1251FromWide(text); }

std::string_view Head(std::string_view page) { return page.substr(0, std::min(page.size(), kPageHead)); }

// A marker counts only when it lies wholly inside the page's first 4,096
// bytes, the part the device reads.
std::size_t FindInHead(std::string_view page, std::string_view marker, std::size_t from = 0) {
  return Head(page).find(marker, from);
}

// The page from "</CENTER>" after `from` to its end; empty when none follows.
std::string_view TailFromCenterEnd(std::string_view page, std::size_t from) {
  // Unlike the markers, the closing tag is looked for in the whole page, so a long old block may
  // reach past the first 4,096 bytes.
  const std::size_t end = page.find("</CENTER>", from);
  return end == std::string_view::npos ? std::string_view() : page.substr(end);
}

const char* Mark(bool selected) { return selected ? "selected" : ""; }

// Puts `a` in place of the first %s by plain replacement, not printf, so other percent signs in
// the line do no harm. An empty mark leaves just the blank before the bracket.
std::string Fill(const char* format, const std::string& a) {
  const std::size_t at = std::string_view(format).find("%s");
  std::string line(format);
  if (at != std::string::npos) line.replace(at, 2, a);
  return line;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Builds the page part from the baud rate list to the end of the table. The option marks are
// worked out first and then dealt out to the lines holding %s.
std::string SerialSettingsBlock(const SettingsModel& s, PageLanguage language) {
  static const int kBauds[] = {115200, 57600, 38400, 19200, 9600, 4800, 2400};
  static const char* const kParities[] = {"NONE", "EVEN", "ODD", "MARK", "SPACE"};
  static const char* const kStopBits[] = {"1", "2", "1.5"};
  static const char* const kFlows[] = {"RTS/CTS", "DTR/DSR", "XON/XOFF"};
  // The order here must be that of the %s lines below: 7 baud rates, 2 bit counts, 5 parities, 3
  // stop bits and 4 flow controls, 21 in all. A new option needs its mark at the same place.
  std::vector<const char*> marks;
  for (int baud : kBauds) marks.push_back(Mark(s.baudRate == baud));
  marks.push_back(Mark(s.bits == 8));
  marks.push_back(Mark(s.bits == 7));
  for (const char* parity : kParities) marks.push_back(Mark(std::strcmp(s.parity, parity) == 0));
  for (const char* stop : kStopBits) marks.push_back(Mark(std::strcmp(s.stopBits, stop) == 0));
  // A flow control that is none of the three names selects "none", so that list always shows a
  // choice. An unknown baud rate, parity or stop bit value leaves its list without a mark.
  bool namedFlow = false;
  for (const char* flow : kFlows) namedFlow = namedFlow || std::strcmp(s.flowControl, flow) == 0;
  marks.push_back(Mark(!namedFlow));
  for (const char* flow : kFlows) marks.push_back(Mark(std::strcmp(s.flowControl, flow) == 0));

  const bool russian = language == PageLanguage::kRussian;
  std::vector<std::string> lines = {
      russian ? "  <select name=\"Baudrate_r\">" : "  <select name=\"Baudrate_e\">",
      "    <option value='115200' %s>115200</option>",
      "    <option value='57600' %s>57600</option>",
      "    <option value='38400' %s>38400</option>",
      "    <option value='19200' %s>19200</option>",
      "    <option value='9600' %s>9600</option>",
      "    <option value='4800' %s>4800</option>",
      "    <option value='2400' %s>2400</option>",
      "  </select>",
      "</td>",
      "</tr>",
      "",
      "<tr>",
      "</tr>",
      "",
      "<tr>",
      "<td>",
      "  Number of bits:",
      "</td>",
      "<td>",
      "  <select name=\"Bits\">",
      "    <option value='8' %s>8</option>",
      "    <option value='7' %s>7</option>",
      "  </select>",
      "</td>",
      "<tr>",
      "",
      "<td>",
      "  Even control chema:",
      "</td>",
      "<td>",
      "  <select name=\"Parity\">",
      "    <option value='NONE' %s>NONE</option>",
      "    <option value='EVEN' %s>EVEN</option>",
      "    <option value='ODD' %s>ODD</option>",
      "    <option value='MARK' %s>MARK</option>",
      "    <option value='SPACE' %s>SPACE</option>",
      "  </select>",
      "</td>",
      "",
      "<tr>",
      "<td>",
      "  Start-stop bits:",
      "</td>",
      "<td>",
      "  <select name=\"StopBits\">",
      "    <option value='1' %s>1</option>",
      "    <option value='2' %s>2</option>",
      "    <option value='1.5' %s>1.5</option>",
      "  </select>",
      "</td>",
      russian ? "" : "<tr>",  // the Russian block has lines 52 and 53 the other way round
      russian ? "<tr>" : "",
      "<td>",
      russian ? Cp1251(u"  Управление потоком:") : "  Flow control:",
      "</td>",
      "<td>",
      "  <select name=\"FlowControl\">",
      russian ? Cp1251(u"    <option value='NONE' %s>нет контроля</option>")
              : "    <option value='NONE' %s>none</option>",
      "    <option value='RTS/CTS' %s>RTS/CTS</option>",
      "    <option value='DTR/DSR' %s>DTR/DSR</option>",
      "    <option value='XON/XOFF' %s>XON/XOFF</option>",
      "  </select>",
      "</td>",
      "",
      "</table>",
      "",
  };
  // The index counts from 0 and fits the list as it stands; a line added or removed above shifts
  // it.
  if (russian) lines.erase(lines.begin() + 64);  // no empty line before "</table>"

  std::string block;
  std::size_t mark = 0;
  for (const std::string& line : lines) {
    if (line.find("%s") != std::string::npos)
      block += Fill(line.c_str(), marks.at(mark++));
    else
      block += line;
    block += '\n';
  }
  return block;
}

std::string RewriteSerialPageText(std::string_view page, const SettingsModel& settings,
                                  PageLanguage language) {
  // The marker leaves out the ending of the name, so it finds the list of both the Russian and the
  // English page. Without it the page comes back unchanged.
  const std::size_t marker = FindInHead(page, "<select name=\"Baudrate");
  if (marker == std::string_view::npos) return std::string(page);
  // The block brings the marker line's indentation itself; the blanks before
  // the marker go, or every rewrite would indent the line further.
  std::size_t keep = marker;
  while (keep > 0 && (page[keep - 1] == ' ' || page[keep - 1] == '\t')) --keep;
  std::string out(page.substr(0, keep));
  out += SerialSettingsBlock(settings, language);
  // Everything between the marker and the closing tag is dropped, the old block with it. If no
  // closing tag follows, the page ends with the new block.
  out += TailFromCenterEnd(page, marker);
  return out;
}

// Builds the two radio buttons and the three address fields. The block begins with the very text
// that RewriteNetworkPageText searches for, so a rewritten page can be rewritten again.
std::string AddressBlock(const SettingsModel& s, PageLanguage language) {
  const bool russian = language == PageLanguage::kRussian;
  const bool dhcp = s.dhcp != 0;
  const std::string group = russian ? "DHCP_enable_r" : "DHCP_enable_e";
  const std::string dynamic = russian ? Cp1251(u"Динамический IP-адрес") : "Dynamic IP-address";
  const std::string fixed = russian ? Cp1251(u"Статический  IP-адрес") : "Static  IP-address";
  const std::string address = russian ? Cp1251(u"IP-адрес:") : "IP-address:";
  const std::string mask = russian ? Cp1251(u"Маска:   ") : "Mask:   ";
  const std::string gate = russian ? Cp1251(u"Шлюз:    ") : "Gate:    ";
  // With dynamic addressing the fields are greyed out but still show the stored addresses.
  const std::string disabled = dhcp ? " disabled" : "";
  auto field = [&](const std::string& label, const char* name, const char* value) {
    return "<td>" + label + "</td><td> <input type=\"text\" name=\"" + name + "\" value=\"" +
           HtmlEscaped(value) + "\"" + disabled + "><br></td>\n";
  };
  std::string block;
  // The filler keeps both radio lines at the same length whichever button is checked.
  const std::string unchecked(8, ' ');  // as wide as " checked"
  block += "<td><input type=\"radio\" name=\"" + group + "\"" + (dhcp ? " checked" : unchecked) +
           " onClick=\"Dyn()\"><td> " + dynamic + "<br>\n";
  block += "<tr>\n";
  block += "<td><input type=\"radio\" name=\"" + group + "\"" + (dhcp ? unchecked : " checked") +
           " onClick=\"Sta()\"><td> " + fixed + "<br>\n";
  block += "</table>\n\n\n<table>\n<tr>\n";
  block += field(address, "IPaddress", s.ipAddress);
  block += "<tr>\n";
  block += field(mask, "Maska", s.ipMask);
  block += "<tr>\n";
  block += field(gate, "Gate", s.ipGate);
  block += "</table>\n";
  return block;
}

// Makes up to two changes in one pass from front to back: the host of the first link, then the
// address block. `at` is the first byte of the page not yet copied.
std::string RewriteNetworkPageText(std::string_view page, const SettingsModel& settings,
                                   PageLanguage language) {
  const std::string_view head = Head(page);
  std::string out;
  std::size_t at = 0;
  const std::size_t link = head.find("http://");
  if (link != std::string_view::npos) {
    const std::size_t host = link + 7;
    if (host < head.size() && IsDigit(head[host])) {
      const std::size_t slash = head.find('/', host);
      // If the address has no slash after it within the head, its end is unknown and the whole
      // page is returned as it came, without a new address block either.
      if (slash == std::string_view::npos) return std::string(page);
      out.append(head.substr(0, host));
      out += HtmlEscaped(settings.ipAddress);
      at = slash;
    } else {
      out.append(head.substr(0, host));
      at = host;
    }
  }
  // The search starts behind the link, so a radio button standing before it is not taken for the
  // block.
  const std::size_t marker = FindInHead(page, "<td><input type=\"radio\"", at);
  if (marker == std::string_view::npos) {
    out.append(page.substr(at));
    return out;
  }
  out.append(page.substr(at, marker - at));
  out += AddressBlock(settings, language);
  out += TailFromCenterEnd(page, marker);
  return out;
}

// Replaces the host of every link whose host begins with a digit, not just the first as on the
// network page.
std::string RewriteLinksText(std::string_view page, const char* address) {
  const std::string host = HtmlEscaped(address);
  std::string out;
  out.reserve(page.size());
  // Each piece is searched by itself. A link that straddles two pieces is copied unchanged,
  // because neither piece holds all of it up to the slash.
  for (std::size_t start = 0; start < page.size(); start += kPageHead) {
    const std::string_view piece = page.substr(start, kPageHead);
    std::size_t at = 0;
    for (;;) {
      const std::size_t link = piece.find("http://", at);
      if (link == std::string_view::npos) {
        out.append(piece.substr(at));
        break;
      }
      const std::size_t name = link + 7;
      if (name < piece.size() && IsDigit(piece[name])) {
        const std::size_t slash = piece.find('/', name);
        // No slash in the rest of this piece means no later link in it can be complete either, so
        // the rest is copied as it is.
        if (slash == std::string_view::npos) {
          out.append(piece.substr(at));
          break;
        }
        out.append(piece.substr(at, name - at));
        out += host;
        // Goes on at the slash, which is copied with the text after it, so the path of the link
        // survives.
        at = slash;
      } else {
        out.append(piece.substr(at, name - at));
        at = name;
      }
    }
  }
  return out;
}

namespace {

// The page as the device's line reader sees it: lines of at most 1,022
// bytes, a longer line coming in several parts.
std::vector<std::string_view> PageLines(std::string_view page) {
  // A line of 2,500 bytes comes as parts of 1,022, 1,022 and 456. The parts keep their newlines
  // and together give the page again, but a marker cut by such a border is not found.
  constexpr std::size_t kLine = 1022;
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < page.size()) {
    std::size_t end = page.find('\n', at);
    end = end == std::string_view::npos ? page.size() : end + 1;
    end = std::min(end, at + kLine);
    lines.push_back(page.substr(at, end - at));
    at = end;
  }
  return lines;
}

std::string Contained(const char* format, unsigned number, const std::string& text) {
  char line[512];
  // snprintf cuts a result longer than 511 bytes and still terminates it.
  std::snprintf(line, sizeof line, format, number, text.c_str());
  return line;
}

}  // namespace

// Looks for three kinds of line and replaces the text tied to each; other lines are copied.
// Numbers follow the logo list: 1 is the blank logo and n + 2 is names[n].
std::string RewriteLogoPageText(std::string_view page, int logo, const char (*names)[32], int count,
                                PageLanguage language) {
  const std::string group = language == PageLanguage::kRussian ? "group_r" : "group_e";
  // Reads at most 31 of the 32 bytes, so a name without a NUL stays within its entry.
  auto name = [&](int i) { return HtmlEscaped(std::string_view(names[i], strnlen(names[i], 31))); };
  const std::vector<std::string_view> lines = PageLines(page);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.find("img = new Image();") != std::string_view::npos) {
      out.append(line);
      ++i;  // the line after it is replaced
      // With two names, logo 3 shows names[1]; logo 4 is past the list and falls back to the blank
      // picture, as do 0 and 1.
      const std::string file = logo >= 2 && logo - 2 < count ? name(logo - 2) : std::string("blank.bmp");
      out += "  img.src = \"LOGOs\\\\" + file + "\";\n";
    } else if (line.find("document.bitmaps." + group + ".value") != std::string_view::npos) {
      // The line found is not copied but built anew, since it is the first of the old comparisons.
      out += "  if(document.bitmaps." + group + ".value == \"1\")\n";
      out += "    document.logo.src=\"LOGOs\\\\blank.bmp\";\n";
      for (int n = 0; n < count; ++n) {
        out += "  if(document.bitmaps." + group + ".value == \"" + std::to_string(n + 2) + "\")\n";
        out += "    document.logo.src=\"LOGOs\\\\" + name(n) + "\";\n";
      }
      // Skips the old comparisons up to the line with the closing brace, which is kept. If there
      // is none, i reaches the end and nothing more is copied.
      while (++i < lines.size() && lines[i].find('}') == std::string_view::npos) {
      }
      if (i < lines.size()) out.append(lines[i]);
    } else if (line.find("<SELECT SINGLE NAME") != std::string_view::npos) {
      out.append(line);
      // Logo 0 marks no option, neither this one nor one of the names below.
      out += logo == 1 ? "<OPTION value=\"1\" SELECTED> blank</OPTION>\n"
                       : "<OPTION value=\"1\"         > blank</OPTION>\n";
      for (int n = 0; n < count; ++n) {
        const std::size_t length = strnlen(names[n], 31);
        // Drops the last four bytes, so "LOGO1.bmp" is shown as "LOGO1". The test for 4 keeps the
        // unsigned subtraction from wrapping on a shorter name.
        const std::string text = HtmlEscaped(std::string_view(names[n], length >= 4 ? length - 4 : 0));
        out += Contained(logo == n + 2 ? "<OPTION value=\"%u\" SELECTED> %s</OPTION>\n"
                                       : "<OPTION value=\"%u\"         > %s</OPTION>\n",
                         static_cast<unsigned>(n + 2), text);
      }
      // The old options go, up to the closing tag, which counts only with a newline right behind
      // it. That line is kept, so the next rewrite finds its end again.
      while (++i < lines.size() && lines[i].find("</SELECT>\n") == std::string_view::npos) {
      }
      if (i < lines.size()) out.append(lines[i]);
    } else {
      out.append(line);
    }
  }
  return out;
}

}  // namespace spooler
