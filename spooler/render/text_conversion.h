// The job's text bytes as the wide characters that are drawn.
//
// Text is read in the device's ANSI code page (Windows-1251). A job that has
// used escape sequences and keeps a national character set (ESC R, not 0)
// is read as DOS Cyrillic (code page 866) instead, for the bytes from 0x80
// that code page 866 gives letters, box-drawing characters or the numero
// sign; the other high bytes keep their Windows-1251 meaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace spooler {

// Appends the bytes, up to the first NUL, to `wide` as Windows-1251.
void WidenAnsi(const std::uint8_t* bytes, std::size_t count, std::u16string& wide);

// Rewrites every character of `wide` whose byte in `bytes` (the same
// positions) is a DOS Cyrillic letter, box-drawing character or the numero
// sign: 0x80–0xEF and 0xFC. Both strings are as long; `wide` may be shorter.
void cp866ToWide(std::u16string& wide, const std::uint8_t* bytes);

// The text of a piece as it is drawn: Windows-1251, then code page 866 when
// `dosCyrillic` holds.
std::u16string ConvertPiece(const std::uint8_t* bytes, std::size_t count, bool dosCyrillic);

}  // namespace spooler
