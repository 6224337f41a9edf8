// Compaction: each segment turned into codewords — text compaction with its
// four sub-modes, numeric compaction in base 900, byte compaction in groups
// of six.
#include <array>
#include <cstring>

#include "pdf417/pdf417_internal.h"

namespace pdf417::internal {
namespace {

constexpr int kLatchText = 900;
constexpr int kLatchByte = 901;
constexpr int kLatchNumeric = 902;
constexpr int kShiftByte = 913;
constexpr int kLatchByteSix = 924;

// --- Text sub-modes ------------------------------------------------------

enum SubMode : uint8_t {
  kUpper = 0x01,
  kLower = 0x02,
  kMixed = 0x04,
  kPunctuation = 0x08,
};

constexpr int kSpaceValue = 26;
constexpr int kLatchLower = 27;  // upper, mixed: latch lower; lower: shift upper
constexpr int kShiftUpper = 27;
constexpr int kLatchMixed = 28;  // upper, lower: latch mixed; mixed: latch upper
constexpr int kLatchUpperFromMixed = 28;
constexpr int kLatchPunctuation = 25;  // mixed: latch punctuation
constexpr int kShiftPunctuation = 29;  // upper, lower, mixed: shift punctuation; punctuation: latch upper
constexpr int kLatchUpperFromPunctuation = 29;

// The mixed and punctuation sub-mode tables of the standard, value = position.
constexpr char kMixedTable[] = "0123456789&\r\t,:#-.$/+%*=^";
constexpr char kPunctuationTable[] = ";<>@[\\]_`~!\r\t,:\n-.$/\"|*()?{}'";

struct TextClass {
  uint8_t modes;  // SubMode bits; 0 for a byte that needs a byte shift
  uint8_t value;  // its value in those sub-modes
};

constexpr std::array<TextClass, 256> MakeTextClasses() {
  std::array<TextClass, 256> classes{};
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] = {kUpper, static_cast<uint8_t>(c - 'A')};
  for (int c = 'a'; c <= 'z'; ++c) classes[c] = {kLower, static_cast<uint8_t>(c - 'a')};
  classes[' '] = {kUpper | kLower | kMixed, kSpaceValue};
  for (int i = 0; kMixedTable[i] != 0; ++i) {
    auto c = static_cast<unsigned char>(kMixedTable[i]);
    classes[c] = {static_cast<uint8_t>(classes[c].modes | kMixed), static_cast<uint8_t>(i)};
  }
  for (int i = 0; kPunctuationTable[i] != 0; ++i) {
    auto c = static_cast<unsigned char>(kPunctuationTable[i]);
    classes[c] = {static_cast<uint8_t>(classes[c].modes | kPunctuation), static_cast<uint8_t>(i)};
  }
  return classes;
}

constexpr std::array<TextClass, 256> kTextClasses = MakeTextClasses();

// A byte shared by both tables must sit at the same position in each.
constexpr bool TablesAgree() {
  for (int i = 0; kMixedTable[i] != 0; ++i)
    for (int j = 0; kPunctuationTable[j] != 0; ++j)
      if (kMixedTable[i] == kPunctuationTable[j] && i != j) return false;
  return true;
}
static_assert(TablesAgree());

bool TextMember(const uint8_t* text, int index, int end, uint8_t mode) {
  return index < end && (kTextClasses[text[index]].modes & mode) != 0;
}

bool CompactText(const uint8_t* text, int first, int end, CodewordWriter& out) {
  // A byte adds at most three entries (a latch pair and its value, or a pad,
  // 913 and the byte), one more for the final pad: 32 KB of stack, sized for
  // the longest text. (Two per byte, as the sub-mode rules seem to allow,
  // is not relied on.)
  std::array<uint16_t, internal::TextWorkEntries(kMaxTextLength)> entries;
  int count = 0;
  int byteShifts = 0;
  uint8_t mode = kUpper;
  auto push = [&](int value) { entries[count++] = static_cast<uint16_t>(value); };

  for (int i = first; i < end; ++i) {
    const uint8_t c = text[i];
    const TextClass cls = kTextClasses[c];
    for (;;) {
      if (cls.modes & mode) {
        push(cls.value);
      } else if (cls.modes == 0) {
        if (count % 2 != 0) {
          push(kShiftPunctuation);
          if (mode == kPunctuation) mode = kUpper;
        }
        push(kShiftByte);
        push(c);
        ++byteShifts;
      } else if (mode == kPunctuation) {
        push(kLatchUpperFromPunctuation);
        mode = kUpper;
        continue;
      } else if (mode != kLower && (cls.modes & kLower)) {
        push(kLatchLower);
        push(cls.value);
        mode = kLower;
      } else if (mode == kLower && (cls.modes & kUpper)) {
        if (TextMember(text, i + 1, end, kUpper) && TextMember(text, i + 2, end, kUpper)) {
          push(kLatchMixed);
          push(kLatchUpperFromMixed);
          push(cls.value);
          mode = kUpper;
        } else {
          push(kShiftUpper);
          push(cls.value);
        }
      } else if (mode == kMixed && (cls.modes & kUpper)) {
        push(kLatchUpperFromMixed);
        push(cls.value);
        mode = kUpper;
      } else if (mode != kMixed && (cls.modes & kMixed)) {
        push(kLatchMixed);
        push(cls.value);
        mode = kMixed;
      } else {
        // Only in the punctuation sub-mode.
        if (TextMember(text, i + 1, end, kPunctuation) && TextMember(text, i + 2, end, kPunctuation)) {
          if (mode != kMixed) push(kLatchMixed);
          push(kLatchPunctuation);
          push(cls.value);
          mode = kPunctuation;
        } else {
          push(kShiftPunctuation);
          push(cls.value);
        }
      }
      break;
    }
  }
  if (count % 2 != 0) push(kShiftPunctuation);

  if (!out.fits(count / 2 + byteShifts)) return false;
  for (int i = 0; i < count; i += 2) {
    if (entries[i] >= 30) {
      out.put(entries[i]);
      out.put(entries[i + 1]);
    } else {
      out.put(entries[i] * 30 + entries[i + 1]);
    }
  }
  return true;
}

int NumericCodewords(int digits) { return 15 * (digits / 44) + (digits % 44 != 0 ? digits % 44 / 3 + 1 : 0); }

bool CompactNumeric(const uint8_t* text, int first, int end, CodewordWriter& out) {
  if (!out.fits(NumericCodewords(end - first))) return false;
  for (int group = first; group < end; group += 44) {
    const int n = end - group < 44 ? end - group : 44;
    // The number "1" followed by the group's digits, in base 10^9 limbs,
    // most significant first; 45 digits fit in 5 limbs.
    uint32_t limbs[5] = {};
    int limbCount = 0;
    {
      char digits[45];
      digits[0] = '1';
      std::memcpy(digits + 1, text + group, n);
      const int total = n + 1;
      int head = total % 9 == 0 ? 9 : total % 9;
      for (int pos = 0; pos < total;) {
        uint32_t limb = 0;
        for (int k = 0; k < head; ++k) limb = limb * 10 + static_cast<uint32_t>(digits[pos++] - '0');
        limbs[limbCount++] = limb;
        head = 9;
      }
    }
    int base900[15];
    int produced = 0;
    for (int start = 0; start < limbCount;) {
      uint64_t remainder = 0;
      for (int k = start; k < limbCount; ++k) {
        const uint64_t value = remainder * 1000000000ULL + limbs[k];
        limbs[k] = static_cast<uint32_t>(value / 900);
        remainder = value % 900;
      }
      base900[produced++] = static_cast<int>(remainder);
      while (start < limbCount && limbs[start] == 0) ++start;
    }
    for (int k = produced - 1; k >= 0; --k) out.put(base900[k]);
  }
  return true;
}

bool CompactBytes(const uint8_t* text, int first, int end, CodewordWriter& out) {
  const int length = end - first;
  if (!out.fits(5 * (length / 6) + length % 6)) return false;
  int i = first;
  for (; end - i >= 6; i += 6) {
    uint64_t value = 0;
    for (int k = 0; k < 6; ++k) value = value << 8 | text[i + k];
    int digits[5];
    for (int k = 4; k >= 0; --k) {
      digits[k] = static_cast<int>(value % 900);
      value /= 900;
    }
    for (int k = 0; k < 5; ++k) out.put(digits[k]);
  }
  for (; i < end; ++i) out.put(text[i]);
  return true;
}

}  // namespace

bool CompactSegments(const uint8_t* text, const SegmentList& list, CodewordWriter& out) {
  for (int i = 0; i < list.size(); ++i) {
    const Pdf417Segment& s = list[i];
    bool fits;
    switch (s.kind) {
      case 'B':
        out.put(Length(s) % 6 == 0 ? kLatchByteSix : kLatchByte);
        fits = CompactBytes(text, s.first, s.end, out);
        break;
      case 'N':
        out.put(kLatchNumeric);
        fits = CompactNumeric(text, s.first, s.end, out);
        break;
      default:
        if (i > 0) out.put(kLatchText);
        fits = CompactText(text, s.first, s.end, out);
        break;
    }
    if (!fits) return false;
  }
  return true;
}

}  // namespace pdf417::internal
