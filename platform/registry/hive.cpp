/*
 * Keeps a registry tree as a flat map from case-folded full paths to keys, and turns it into
 * line-based UTF-8 text and back. Create adds the missing ancestors of a path, which lets
 * SubkeyNames find direct children by prefix alone. Serialise writes a bracketed line per key,
 * then a line per value whose data goes through DataText; Parse reads line by line and hands the
 * data to ParseData, the inverse of DataText. Data that has no exact text form is written as hex
 * with its type number, so it comes back byte for byte. Parse counts lines it can't read and goes
 * on.
 */
#include "platform/registry/hive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/kernel/device_path.h"
#include "platform/registry/registry.h"

namespace ce::reg {

namespace {

// --- UTF-16 <-> UTF-8, strict (a lone surrogate is an error) ----------------

bool Utf8FromUtf16(std::u16string_view in, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
      // Joins a surrogate pair; the ++i also consumes the low half, so the loop doesn't meet it
      // again and refuse it. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as
      // F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

// The lead byte gives the top bits and the number of continuation bytes, each of which adds six
// more bits. On failure `*out` may hold the text decoded so far, so callers use it only after a
// true result.
bool Utf16FromUtf8(std::string_view in, std::u16string* out) {
  out->clear();
  for (std::size_t i = 0; i < in.size();) {
    auto b = static_cast<unsigned char>(in[i]);
    char32_t c;
    int extra;
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // The sequence's last byte is at i + extra; a text that ends before it is refused here, ahead
    // of the reads in the loop below.
    if (i + static_cast<std::size_t>(extra) >= in.size() && extra > 0) return false;
    for (int k = 1; k <= extra; ++k) {
      auto n = static_cast<unsigned char>(in[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      c = (c << 6) | (n & 0x3F);
    }
    i += extra + 1;
    // Above the 16-bit range a character takes two units: 0x1F600 less 0x10000 is 0xF600, whose
    // upper ten bits give D83D and lower ten DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
  }
  return true;
}

// --- texts in the hive ----------------------------------------------------------

std::string Quote(std::string_view utf8) {
  std::string out = "\"";
  for (char ch : utf8) {
    // Where plain char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the c <
    // 0x20 test below; the cast lets such bytes through unescaped.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04X", c);
          out += escape;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out + "\"";
}

// Reads a quoted text at `*pos`; leaves `*pos` after the closing quote.
bool Unquote(std::string_view line, std::size_t* pos, std::string* out) {
  // `*pos` moves only on success, while `*out` may hold a partial text after a failure. A line
  // that ends before the closing quote fails.
  out->clear();
  if (*pos >= line.size() || line[*pos] != '"') return false;
  for (std::size_t i = *pos + 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (++i >= line.size()) return false;
    switch (line[i]) {
      case '\\':
        out->push_back('\\');
        break;
      case '"':
        out->push_back('"');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'u': {
        // Four digits must follow the u with at least one more character behind them, since the
        // closing quote is still to come. The value is appended as one UTF-8 byte, hence the limit
        // of 0x80; Quote writes this form only for control characters.
        if (i + 4 >= line.size()) return false;
        unsigned value = 0;
        if (std::sscanf(std::string(line.substr(i + 1, 4)).c_str(), "%4x", &value) != 1 || value >= 0x80)
          return false;
        out->push_back(static_cast<char>(value));
        i += 4;
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

// Brackets delimit the key line and a line break would split it, so they become %XX, and so does
// the percent sign itself: "A%B" is written "A%25B". Backslashes stay as they are, as the
// separators between keys.
std::string EscapeKeyPath(std::string_view utf8) {
  std::string out;
  for (char ch : utf8) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '%' || c == ']' || c == '[') {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

bool UnescapeKeyPath(std::string_view text, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    unsigned value = 0;
    if (i + 2 >= text.size()) return false;
    if (std::sscanf(std::string(text.substr(i + 1, 2)).c_str(), "%2x", &value) != 1) return false;
    out->push_back(static_cast<char>(value));
    i += 2;
  }
  return true;
}

// Reads little-endian pairs whatever the host's byte order. An odd last byte is dropped, so
// DataText checks for an even size first and leaves odd data to the hex form.
std::u16string Units(const std::vector<BYTE>& data) {
  std::u16string units(data.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  return units;
}

std::vector<BYTE> Bytes(std::u16string_view units) {
  std::vector<BYTE> data;
  data.reserve(units.size() * 2);
  for (char16_t u : units) {
    data.push_back(static_cast<BYTE>(u & 0xFF));
    data.push_back(static_cast<BYTE>(u >> 8));
  }
  return data;
}

std::string Hex(const std::vector<BYTE>& data) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, i ? ",%02x" : "%02x", data[i]);
    out += byte;
  }
  return out;
}

// Takes pairs of digits separated by commas, as Hex writes them. An empty text is valid and gives
// empty data.
bool ParseHex(std::string_view text, std::vector<BYTE>* out) {
  out->clear();
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 2 > text.size()) return false;
    unsigned value;
    if (std::sscanf(std::string(text.substr(i, 2)).c_str(), "%2x", &value) != 1) return false;
    out->push_back(static_cast<BYTE>(value));
    i += 2;
    if (i < text.size()) {
      if (text[i] != ',') return false;
      ++i;
    }
  }
  return true;
}

// The text form of a value's data: "sz:\"…\"", "dword:…", "hex(N):…".
std::string DataText(const Value& value) {
  const auto& data = value.data;
  if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ) && data.size() >= 2 && data.size() % 2 == 0) {
    std::u16string units = Units(data);
    std::string utf8;
    // The quoted form implies exactly one NUL, at the end, because ParseData adds it back. Data
    // with no terminator, with a NUL inside or with a lone surrogate falls through to the hex
    // form, for example hex(1) for a REG_SZ.
    if (units.back() == 0 && units.find(u'\0') == units.size() - 1 &&
        Utf8FromUtf16(std::u16string_view(units).substr(0, units.size() - 1), &utf8)) {
      return (value.type == REG_SZ ? "sz:" : "expand_sz:") + Quote(utf8);
    }
  }
  if (value.type == REG_MULTI_SZ && data.size() >= 4 && data.size() % 2 == 0) {
    std::u16string units = Units(data);
    if (units[units.size() - 1] == 0 && units[units.size() - 2] == 0) {
      std::string out = "multi_sz:";
      bool wellFormed = true;
      if (units.size() == 2) return out;  // the empty list
      // Leaves out the list's final NUL, so each string in `rest` still ends in its own: a,0,b,0,0
      // becomes a,0,b,0. The find below therefore succeeds on each pass.
      std::u16string_view rest(units.data(), units.size() - 1);
      bool first = true;
      while (!rest.empty()) {
        std::size_t end = rest.find(u'\0');
        std::string utf8;
        // An empty string inside the list would read as the list's end, and ParseData refuses it,
        // so such data goes to hex.
        if (end == 0 || !Utf8FromUtf16(rest.substr(0, end), &utf8)) {
          wellFormed = false;
          break;
        }
        out += (first ? "" : ",") + Quote(utf8);
        first = false;
        rest.remove_prefix(end + 1);
      }
      if (wellFormed) return out;
    }
  }
  if (value.type == REG_DWORD && data.size() == 4) {
    char text[24];
    // The bytes are little-endian, the text has the highest digit first: 78 56 34 12 is written
    // dword:12345678.
    std::snprintf(text, sizeof text, "dword:%08x",
                  data[0] | (data[1] << 8) | (data[2] << 16) | (data[3] << 24));
    return text;
  }
  if (value.type == REG_BINARY) return "hex:" + Hex(data);
  // Also takes known types whose data doesn't fit their own form, such as a REG_DWORD that isn't
  // four bytes long; the number in brackets keeps the type.
  return "hex(" + std::to_string(value.type) + "):" + Hex(data);
}

// `*value` may be partly filled when this returns false; Parse then discards it.
bool ParseData(std::string_view kind, std::string_view payload, Value* value) {
  std::u16string units;
  auto text = [&](std::size_t* pos, std::u16string* out) {
    std::string utf8;
    return Unquote(payload, pos, &utf8) && Utf16FromUtf8(utf8, out);
  };
  if (kind == "sz" || kind == "expand_sz") {
    std::size_t pos = 0;
    // The quoted text must reach the end of the payload: anything after the closing quote makes
    // the line invalid.
    if (!text(&pos, &units) || pos != payload.size()) return false;
    value->type = kind == "sz" ? REG_SZ : REG_EXPAND_SZ;
    units.push_back(0);
    value->data = Bytes(units);
    return true;
  }
  if (kind == "multi_sz") {
    std::size_t pos = 0;
    std::u16string all;
    while (pos < payload.size()) {
      if (!text(&pos, &units) || units.empty()) return false;
      all += units;
      all.push_back(0);
      if (pos < payload.size()) {
        if (payload[pos] != ',') return false;
        ++pos;
      }
    }
    // An empty payload is the empty list, stored as two NULs, which is what DataText writes as a
    // bare "multi_sz:". Otherwise each string has brought its NUL and only the final one is added.
    if (all.empty()) all.push_back(0);
    all.push_back(0);
    value->type = REG_MULTI_SZ;
    value->data = Bytes(all);
    return true;
  }
  if (kind == "dword") {
    unsigned v;
    char tail;
    // The %c is there to catch leftovers: if it matches, sscanf returns 2 and the text is refused,
    // as it would be for "1234567g".
    if (payload.size() != 8 || std::sscanf(std::string(payload).c_str(), "%8x%c", &v, &tail) != 1)
      return false;
    value->type = REG_DWORD;
    value->data = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                   static_cast<BYTE>(v >> 24)};
    return true;
  }
  if (kind == "hex") {
    value->type = REG_BINARY;
    return ParseHex(payload, &value->data);
  }
  // Longer than five characters means at least one between "hex(" and ")".
  if (kind.size() > 5 && kind.substr(0, 4) == "hex(" && kind.back() == ')') {
    unsigned type;
    char tail;
    if (std::sscanf(std::string(kind.substr(4, kind.size() - 5)).c_str(), "%u%c", &type, &tail) != 1)
      return false;
    value->type = type;
    return ParseHex(payload, &value->data);
  }
  return false;
}

}  // namespace

// Names match without regard to case. The result points into `values`, so Parse can replace a
// repeated value in place; null means there is none.
Value* Key::Find(std::u16string_view name) {
  for (auto& value : values) {
    if (host::EqualNoCase(value.name, name)) return &value;
  }
  return nullptr;
}

// Folds unit by unit, so the length stays the same. SubkeyNames relies on that when it cuts the
// spelled path at the length of the folded prefix.
std::u16string Hive::Fold(std::u16string_view path) {
  std::u16string folded(path);
  for (auto& c : folded) c = host::FoldCase(c);
  return folded;
}

Key* Hive::Find(std::u16string_view path) {
  auto it = keys_.find(Fold(path));
  return it == keys_.end() ? nullptr : &it->second;
}

// An existing key is returned with the spelling it was first given. For a new A\B\C the recursion
// makes A, then A\B; `created` tells only about the full path, not about ancestors added on the
// way.
Key& Hive::Create(std::u16string_view path, bool* created) {
  if (created) *created = false;
  if (Key* existing = Find(path)) return *existing;
  std::size_t slash = path.rfind(u'\\');
  if (slash != std::u16string_view::npos) Create(path.substr(0, slash), nullptr);
  if (created) *created = true;
  Key& key = keys_[Fold(path)];
  key.path = std::u16string(path);
  return key;
}

void Hive::Remove(std::u16string_view path) {
  std::u16string folded = Fold(path);
  // The backslash keeps siblings apart: removing "a" takes "a\x" but not "ab". The whole map is
  // scanned because a key such as "a b" sorts between "a" and "a\x", so the matches need not be
  // adjacent.
  std::u16string below = folded + u"\\";
  for (auto it = keys_.begin(); it != keys_.end();) {
    bool match = it->first == folded || it->first.compare(0, below.size(), below) == 0;
    it = match ? keys_.erase(it) : std::next(it);
  }
}

std::vector<std::u16string> Hive::SubkeyNames(std::u16string_view path) const {
  std::u16string below = Fold(path) + u"\\";
  std::vector<std::pair<std::u16string, std::u16string>> found;  // folded, spelled
  // Keys with the same prefix are adjacent in the map, so the walk starts at the first and stops
  // at the first mismatch.
  for (auto it = keys_.lower_bound(below);
       it != keys_.end() && it->first.compare(0, below.size(), below) == 0; ++it) {
    std::u16string_view rest = std::u16string_view(it->first).substr(below.size());
    // A further backslash means a deeper descendant; its ancestor at this level has its own entry,
    // made by Create.
    if (rest.find(u'\\') != std::u16string_view::npos) continue;
    found.emplace_back(std::u16string(rest), it->second.path.substr(below.size()));
  }
  // Sorts on the folded name, so the case in which a key was spelled doesn't affect its place.
  std::sort(found.begin(), found.end());
  std::vector<std::u16string> names;
  for (auto& f : found) names.push_back(std::move(f.second));
  return names;
}

std::string Hive::Serialise() const {
  std::string out = "; PLOVEN-600 registry. One [key] line, then its values as \"name\"=type:data.\n";
  for (const auto& [folded, key] : keys_) {
    std::string path;
    if (!Utf8FromUtf16(key.path, &path)) continue;
    out += "\n[" + EscapeKeyPath(path) + "]\n";
    for (const auto& value : key.values) {
      std::string name;
      if (!Utf8FromUtf16(value.name, &name)) continue;
      // The unnamed value is written as a bare @; Parse refuses an empty quoted name, which leaves
      // one spelling for it.
      out += (value.name.empty() ? std::string("@") : Quote(name)) + "=" + DataText(value) + "\n";
    }
  }
  return out;
}

Hive Hive::Parse(const std::string& text, int* skippedLines) {
  Hive hive;
  int skipped = 0;
  Key* current = nullptr;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      std::string path;
      std::u16string wide;
      // Cleared before the path is checked, so values under an unreadable key line are skipped and
      // counted instead of landing in the key before it.
      current = nullptr;
      // The test for ']' comes first: for a lone "[" it fails, and size() - 2 isn't computed on a
      // line of one character.
      if (line.back() == ']' && UnescapeKeyPath(line.substr(1, line.size() - 2), &path) &&
          Utf16FromUtf8(path, &wide) && !wide.empty()) {
        current = &hive.Create(wide, nullptr);
      } else {
        ++skipped;
      }
      continue;
    }
    Value value;
    std::size_t pos = 0;
    std::string name;
    bool ok = current != nullptr;
    if (ok && line[0] == '@') {
      pos = 1;
    } else if (ok) {
      ok = Unquote(line, &pos, &name) && Utf16FromUtf8(name, &value.name) && !value.name.empty();
    }
    std::size_t colon = std::string_view::npos;
    if (ok) ok = pos < line.size() && line[pos] == '=';
    if (ok) {
      // The first colon after the equals sign ends the kind, so colons inside the data do no harm:
      // "n"=sz:"a:b" splits into sz and "a:b".
      colon = line.find(':', pos + 1);
      ok = colon != std::string_view::npos &&
           ParseData(line.substr(pos + 1, colon - pos - 1), line.substr(colon + 1), &value);
    }
    if (!ok) {
      ++skipped;
      continue;
    }
    // A name repeated within a key keeps its position but takes the later line's spelling, type
    // and data.
    if (Value* existing = current->Find(value.name)) {
      *existing = std::move(value);
    } else {
      current->values.push_back(std::move(value));
    }
  }
  if (skippedLines) *skippedLines = skipped;
  return hive;
}

}  // namespace ce::reg
