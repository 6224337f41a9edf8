/*
 * Lays out and paints a message box in one pass over a drawing context. The font is selected
 * first, because its line height and text widths decide where lines break, how many fit and how
 * tall the panel becomes. Drawing then goes from back to front: panel, caption bar, text and key
 * hint. At the end the former objects are selected again before the new ones are deleted.
 */
#include "platform/gdi/screen_message_box.h"

#include <algorithm>
#include <string>
#include <vector>

namespace ce::gdi {

void PaintMessageBox(HWND /*box*/, HDC dc, const host::MessageBoxContent& content) {
  const int screenWidth = GetDeviceCaps(dc, HORZRES);
  const int screenHeight = GetDeviceCaps(dc, VERTRES);
  LOGFONTW logical{};
  // A negative height asks for the height of the characters, not of the whole line cell.
  logical.lfHeight = -11;
  const char16_t face[] = u"Tahoma";
  std::copy(std::begin(face), std::end(face), logical.lfFaceName);
  HFONT font = CreateFontIndirectW(&logical);
  HGDIOBJ oldFont = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  const int lineHeight = std::max<int>(1, metrics.tmHeight);
  const int width = screenWidth - 40;
  // Leaves 6 pixels on each side, matching the left + 6 where the text is drawn.
  const int textWidth = width - 12;

  // Break the text at blanks (and line ends) into lines of textWidth.
  std::vector<std::u16string> lines;
  std::u16string line;
  auto fits = [&](const std::u16string& s) {
    SIZE size{};
    GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
    return size.cx <= textWidth;
  };
  std::u16string word;
  // Moves the finished word onto the current line, or starts a new line when it no longer fits. A
  // word too wide for an empty line is placed there anyway and clipped when drawn. An empty word
  // does nothing, so a run of blanks counts as one.
  auto flushWord = [&] {
    if (word.empty()) return;
    std::u16string candidate = line.empty() ? word : line + u" " + word;
    if (fits(candidate) || line.empty()) {
      line = candidate;
    } else {
      lines.push_back(line);
      line = word;
    }
    word.clear();
  };
  for (char16_t c : content.text) {
    // A carriage return just ends the word, so "\r\n" breaks once, while "\n\n" leaves a blank
    // line.
    if (c == u'\n' || c == u'\r') {
      flushWord();
      if (c == u'\n') {
        lines.push_back(line);
        line.clear();
      }
    } else if (c == u' ' || c == u'\t') {
      flushWord();
    } else {
      word.push_back(c);
    }
  }
  flushWord();
  if (!line.empty()) lines.push_back(line);
  // Room is kept for the caption and key lines, 16 pixels of gaps and 20 outside the panel. With
  // lines of 13 pixels on a height of 240 that gives 178 / 13 = 13 lines; further lines are
  // dropped.
  const int maxLines = std::max(1, (screenHeight - 20 - 2 * lineHeight - 16) / lineHeight);
  if (static_cast<int>(lines.size()) > maxLines) lines.resize(static_cast<std::size_t>(maxLines));

  const int height = lineHeight * (static_cast<int>(lines.size()) + 2) + 16;
  const int left = (screenWidth - width) / 2;
  const int top = std::max(0, (screenHeight - height) / 2);
  HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 204));
  HGDIOBJ oldBrush = SelectObject(dc, white);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
  Rectangle(dc, left, top, left + width, top + height);
  // One pixel inside the panel on the left, top and right, so the black frame stays visible.
  RECT bar{left + 1, top + 1, left + width - 1, top + 1 + lineHeight + 2};
  FillRect(dc, &bar, blue);
  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_LEFT | TA_TOP);
  SetTextColor(dc, RGB(255, 255, 255));
  ExtTextOutW(dc, left + 6, top + 2, ETO_CLIPPED, &bar, content.caption.c_str(),
              static_cast<UINT>(content.caption.size()), nullptr);
  SetTextColor(dc, RGB(0, 0, 0));
  RECT inside{left + 1, top + 1, left + width - 1, top + height - 1};
  int y = top + lineHeight + 8;
  for (const auto& l : lines) {
    ExtTextOutW(dc, left + 6, y, ETO_CLIPPED, &inside, l.c_str(), static_cast<UINT>(l.size()), nullptr);
    y += lineHeight;
  }
  // The low four bits of the type choose the buttons; icon and other flags do not affect the hint.
  const bool cancel = (content.type & 0x0F) != MB_OK;
  const std::u16string keys = cancel ? u"Enter: OK    Esc: Cancel" : u"Enter: OK";
  SetTextAlign(dc, TA_CENTER | TA_TOP);
  ExtTextOutW(dc, left + width / 2, top + height - lineHeight - 4, ETO_CLIPPED, &inside, keys.c_str(),
              static_cast<UINT>(keys.size()), nullptr);
  SetTextAlign(dc, TA_LEFT | TA_TOP);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldFont);
  DeleteObject(blue);
  DeleteObject(font);
}

}  // namespace ce::gdi
