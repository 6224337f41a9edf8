/*
 * Drives the encoder through Pdf417Encode and checks its result at three depths: data codewords
 * decoded back by DecodeData, size and level compared with expected figures, and bitmap modules
 * looked up in the pattern tables. Requests sit in a GuardedRequest and are mostly filled by
 * EncodeText or EncodeRaw; these encode at once, so rows, columns, level and ratio must be set
 * before the call. The debug stream and the allocation countdown are shared by the whole process,
 * so DebugCapture and the out-of-memory fixture put them back when they are done.
 */
#include "pdf417/pdf417.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pdf417/codeword_patterns.h"
#include "pdf417/pdf417_internal.h"

namespace pdf417 {
namespace {

// A request between guard bytes, so that a write past the record shows.
struct GuardedRequest {
  uint8_t before[64];
  Pdf417Request request;
  uint8_t after[64];

  GuardedRequest() {
    // The order matters: the pattern covers the whole object, then the record alone is zeroed.
    // Pdf417Init does not set rows, columns, eccLevel or the codewords, so without the zeroing
    // they would hold 0xA5 bytes.
    std::memset(this, 0xA5, sizeof *this);
    std::memset(&request, 0, sizeof request);
    Pdf417Init(&request);
  }
  // Frees the bitmap also when an ASSERT leaves the test early. A copy would free the same bitmap
  // a second time, so the helpers take the object by reference.
  ~GuardedRequest() { Pdf417Release(&request); }

  bool guardsIntact() const {
    for (uint8_t b : before)
      if (b != 0xA5) return false;
    for (uint8_t b : after)
      if (b != 0xA5) return false;
    return true;
  }
};

// Collects the debug lines of the encodes it spans.
class DebugCapture {
 public:
  DebugCapture() {
    // The C library grows this buffer and updates both members as the stream is written, so they
    // must live as long as the stream does.
    stream_ = open_memstream(&buffer_, &size_);
    previous_ = Pdf417SetDebugStream(stream_);
  }
  ~DebugCapture() {
    // The old stream goes back first, so that the encoder never holds a closed one. The buffer is
    // freed last, because fclose may still write to it and leaves it to the caller.
    Pdf417SetDebugStream(previous_);
    std::fclose(stream_);
    std::free(buffer_);
  }
  std::string text() {
    // buffer_ and size_ are only up to date after a flush. The size is used instead of a
    // terminator because a segment may contain zero bytes.
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }

 private:
  FILE* stream_ = nullptr;
  FILE* previous_ = nullptr;
  char* buffer_ = nullptr;
  size_t size_ = 0;
};

// After an encode codewords[0] counts the descriptor, the data and the padding, so the copy ends
// just before the error-correction codewords.
std::vector<int> DataCodewords(const Pdf417Request& r) {
  return std::vector<int>(r.codewords, r.codewords + r.codewords[0]);
}

void EncodeText(GuardedRequest& g, const std::string& text, int options = 0) {
  g.request.text = text.data();
  g.request.textLength = static_cast<int32_t>(text.size());
  g.request.options = options;
  Pdf417Encode(&g.request);
}

// The values stay below 900, clear of the latch codewords, and pass the encoder's range check;
// index 25, for example, gets 925 % 900 = 25.
void EncodeRaw(GuardedRequest& g, int dataCount, int options = 0) {
  g.request.options = options | kPdf417RawCodewords;
  g.request.codewordCount = dataCount;
  g.request.codewords[0] = dataCount;
  for (int i = 1; i < dataCount; ++i) g.request.codewords[i] = (i * 37) % 900;
  Pdf417Encode(&g.request);
}

// --- A small reader of the data codewords, written from the standard's
// rules, so that compaction is checked by decoding and not by restating it.

constexpr char kMixed[] = "0123456789&\r\t,:#-.$/+%*=^";
// The position in the string is the sub-mode's value. The 29 characters take 0 to 28, which leaves
// 29 as the switch back to upper case.
constexpr char kPunct[] = ";<>@[\\]_`~!\r\t,:\n-.$/\"|*()?{}'";

// Walks the codewords from index 1 with two states: the compaction, changed by latch codewords,
// and the text sub-mode, changed by values inside text. Both start at text and upper case, so
// "ABC" needs no latch: {3, 1, 89} splits into 1 = 0 * 30 + 1 for A and B, and 89 = 2 * 30 + 29
// for C and a closing shift that nothing follows.
std::string DecodeData(const std::vector<int>& cw) {
  std::string out;
  enum { Upper, Lower, Mixed, Punct } mode = Upper;
  enum { Text, Byte, ByteSix, Numeric } compaction = Text;
  size_t i = 1;
  auto textValue = [&](int v, bool& shiftUpper, bool& shiftPunct) {
    // A pending shift chooses the table for this one value without touching mode. The flags are
    // cleared before decoding, so that a shift found in this value applies to the next one.
    int m = shiftPunct ? Punct : shiftUpper ? Upper : mode;
    const bool shifted = shiftUpper || shiftPunct;
    shiftUpper = shiftPunct = false;
    switch (m) {
      case Upper:
      case Lower:
        if (v < 26) {
          out += static_cast<char>((m == Upper ? 'A' : 'a') + v);
          return;
        }
        if (v == 26) {
          out += ' ';
          return;
        }
        // The value 27 means two things: from upper case it latches lower case, while in lower
        // case it borrows upper case for a single value.
        if (v == 27) {
          if (m == Upper)
            mode = Lower;
          else
            shiftUpper = true;
          return;
        }
        if (v == 28) {
          mode = Mixed;
          return;
        }
        shiftPunct = true;
        return;
      case Mixed:
        if (v < 25) {
          out += kMixed[v];
          return;
        }
        if (v == 25) {
          mode = Punct;
          return;
        }
        if (v == 26) {
          out += ' ';
          return;
        }
        if (v == 27) {
          mode = Lower;
          return;
        }
        if (v == 28) {
          mode = Upper;
          return;
        }
        shiftPunct = true;
        return;
      default:
        if (v < 29) {
          out += kPunct[v];
          return;
        }
        // Only a latched punctuation mode is left by 29. After a shift, the sub-mode that was
        // active before still holds.
        if (!shifted) mode = Upper;
        return;
    }
  };
  bool shiftUpper = false, shiftPunct = false;
  while (i < cw.size()) {
    int v = cw[i];
    if (v == 900 || v == 901 || v == 902 || v == 924)
      shiftUpper = shiftPunct = false;  // a pad before a latch shifts nothing
    // Starts text afresh in upper case, whatever the sub-mode was. The other latches need not
    // reset it, since text resumes only through this one. Padding is the same codeword, so it adds
    // no output.
    if (v == 900) {
      compaction = Text;
      mode = Upper;
      ++i;
      continue;
    }
    if (v == 901) {
      compaction = Byte;
      ++i;
      continue;
    }
    if (v == 924) {
      compaction = ByteSix;
      ++i;
      continue;
    }
    if (v == 902) {
      compaction = Numeric;
      ++i;
      continue;
    }
    if (compaction == Text) {
      // The sub-mode survives the byte: in "Hello\xFFWorld" the W after it is coded as 27, 22, a
      // shift out of the lower case still in force.
      if (v == 913) {  // one byte; a pending shift (the pad before it) ends here
        out += static_cast<char>(cw[i + 1]);
        shiftUpper = shiftPunct = false;
        i += 2;
        continue;
      }
      textValue(v / 30, shiftUpper, shiftPunct);
      textValue(v % 30, shiftUpper, shiftPunct);
      ++i;
      continue;
    }
    // Byte and numeric data use values below 900, so the run lasts until the next latch, pad or
    // the end of the data.
    size_t end = i;
    while (end < cw.size() && cw[end] < 900) ++end;
    if (compaction == Numeric) {
      // Each group of 15 codewords is a number of its own, with up to 44 digits; only the last
      // group of a run may be shorter.
      for (size_t g = i; g < end; g += 15) {
        size_t n = std::min<size_t>(15, end - g);
        // base 900 to decimal with a digit vector
        std::vector<int> dec{0};
        // The digits are kept lowest first. The codewords 12 and 434 first give 12, then 12 * 900
        // + 434 = 11234, stored as 4, 3, 2, 1, 1.
        for (size_t k = g; k < g + n; ++k) {
          int carry = cw[k];
          for (int& d : dec) {
            int x = d * 900 + carry;
            d = x % 10;
            carry = x / 10;
          }
          while (carry) {
            dec.push_back(carry % 10);
            carry /= 10;
          }
        }
        // The encoder puts a 1 before the digits so that leading zeros survive; 11234 therefore
        // yields "1234". The decrement in the condition makes the first index used size - 2.
        for (size_t k = dec.size() - 1; k-- > 0;)  // skip the leading 1
          out += static_cast<char>('0' + dec[k]);
      }
    } else {
      // 924: groups of five codewords for six bytes. 901: the same,
      // but the last one to five codewords are one byte each.
      const size_t count = end - i;
      // The minus one keeps a last full five out of the groups: after 901, five codewords are five
      // single bytes, and six are one group and one byte.
      const size_t groups = compaction == ByteSix ? count / 5 : (count - 1) / 5;
      size_t k = i;
      for (size_t g = 0; g < groups; ++g, k += 5) {
        // Five base-900 digits form a 48-bit number, which is written out highest byte first: 1,
        // 620, 89, 74, 846 gives the bytes 1 to 6.
        uint64_t value = 0;
        for (int j = 0; j < 5; ++j) value = value * 900 + cw[k + j];
        for (int j = 5; j >= 0; --j) out += static_cast<char>((value >> (8 * j)) & 0xFF);
      }
      for (; k < end; ++k) out += static_cast<char>(cw[k]);
    }
    i = end;
  }
  return out;
}

// --- Tests ---------------------------------------------------------------

TEST(Pdf417Init, SetsTheDefaults) {
  Pdf417Request r;
  // Filling with a nonzero pattern makes the zero defaults count: a field that Pdf417Init left
  // alone would show as 0x5A bytes.
  std::memset(&r, 0x5A, sizeof r);
  Pdf417Init(&r);
  EXPECT_EQ(r.image, nullptr);
  EXPECT_EQ(r.imageSize, 0);
  ASSERT_NE(r.text, nullptr);
  EXPECT_EQ(r.text[0], 0);
  EXPECT_EQ(r.textLength, -1);
  EXPECT_EQ(r.options, 0);
  EXPECT_FLOAT_EQ(r.aspectRatio, 0.5f);
  EXPECT_FLOAT_EQ(r.rowHeight, 3.0f);
  EXPECT_EQ(r.error, 0);
}

// The worked example of the encoder's definition: "ABC" with the defaults.
TEST(Pdf417Encode, AbcMakesAnElevenRowSymbol) {
  DebugCapture debug;
  GuardedRequest g;
  g.request.text = "ABC";  // length left to the encoder
  Pdf417Encode(&g.request);
  ASSERT_EQ(g.request.error, kPdf417Ok);
  EXPECT_EQ(debug.text(), "TABC\n");
  EXPECT_EQ(g.request.codewords[1], 1);
  EXPECT_EQ(g.request.codewords[2], 89);
  // Level 2 adds 2 << 2 = 8 codewords to these three, and the resulting 11 fill 11 rows of one
  // column exactly.
  EXPECT_EQ(g.request.codewords[0], 3);  // no padding
  EXPECT_EQ(g.request.eccLevel, 2);
  EXPECT_EQ(g.request.columns, 1);
  EXPECT_EQ(g.request.rows, 11);
  EXPECT_EQ(g.request.codewordCount, 11);
  EXPECT_EQ(g.request.moduleColumns, 86);
  // A row of 17 + 69 = 86 modules takes (86 + 7) / 8 = 11 bytes, and there are 11 rows.
  EXPECT_EQ(g.request.imageSize, 11 * 11);
  EXPECT_NE(g.request.image, nullptr);
  EXPECT_TRUE(g.guardsIntact());
}

struct SegmentCase {
  const char* name;
  std::string text;
  std::string lines;  // the debug lines
};

// The debug lines are written after merging and before compaction, which makes them the view of
// the final segments used here. Some literals are split because a hex escape swallows following
// hex digits: "\xFFb" would be read as one escape.
TEST(Pdf417Encode, CutsAndMergesSegments) {
  const SegmentCase cases[] = {
      {"twelve digits alone are numeric", "123456789012", "N123456789012\n"},
      {"eight digits alone are numeric", "12345678", "N12345678\n"},
      {"seven digits alone stay text", "1234567", "T1234567\n"},
      {"a letter and twelve digits stay text", "A123456789012", "TA123456789012\n"},
      {"thirteen digits after a letter", "A1234567890123", "TA\nN1234567890123\n"},
      {"a digit run inside text", "Total 1234567890123 EUR", "TTotal \nN1234567890123\nT EUR\n"},
      {"a final digit run", "No.12345678901234", "TNo.\nN12345678901234\n"},
      {"a lone byte between long text", "Hello\xFFWorld", "THello\xFFWorld\n"},
      {"a lone byte between short text",
       "a\xFF"
       "b",
       "Ba\xFF"
       "b\n"},
      {"a byte run between long text", "Hello there \x80\x81\x82 and more",
       "THello there \nB\x80\x81\x82\nT and more\n"},
      {"bytes take in short text",
       "\x80\x81"
       "ab"
       "\x82\x83",
       "B\x80\x81"
       "ab\x82\x83\n"},
      {"long text takes a lone byte on each side", "\x01Hello\x02", "T\x01Hello\x02\n"},
      {"control bytes are byte class", "\x1B@", "B\x1B@\n"},
      {"CR LF TAB are text class", "a\r\n\tb", "Ta\r\n\tb\n"},
      {"empty text has no segment", "", ""},
  };
  for (const SegmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, since text() returns all that was written since its
    // construction.
    DebugCapture debug;
    GuardedRequest g;
    EncodeText(g, c.text);
    EXPECT_EQ(g.request.error, kPdf417Ok);
    EXPECT_EQ(debug.text(), c.lines);
  }
}

TEST(Pdf417Encode, DebugLinesAreOffByDefault) {
  // Inside the spooler nothing may be written to a standard output that
  // nobody reads; the stream is set only by the host tool.
  FILE* previous = Pdf417SetDebugStream(nullptr);
  // In a full run this also shows that earlier captures gave the stream back, since they share the
  // one pointer.
  EXPECT_EQ(previous, nullptr);
}

struct CodewordCase {
  const char* name;
  std::string text;
  std::vector<int> data;  // codewords from index 1 on
};

// Text is written as high * 30 + low. "ab" is the lower-case latch 27 with a = 0, then b = 1 with
// the pad 29. A byte shift has to start on a codeword boundary: after "Hello" the latch makes six
// values and no pad is needed, while "Hell" makes five, so 29 fills the pair before 913.
TEST(Pdf417Encode, CompactsEachMode) {
  const CodewordCase cases[] = {
      {"upper pair and final pad", "ABC", {1, 89}},
      {"lower latch", "ab", {27 * 30 + 0, 1 * 30 + 29}},
      {"a lone byte shift pads first",
       "Hello\xFFWorld",
       {7 * 30 + 27, 4 * 30 + 11, 11 * 30 + 14, 913, 255, 27 * 30 + 22, 14 * 30 + 17, 11 * 30 + 3}},
      {"an odd byte shift pads with 29",
       "Hell\x01World",
       {7 * 30 + 27, 4 * 30 + 11, 11 * 30 + 29, 913, 1, 27 * 30 + 22, 14 * 30 + 17, 11 * 30 + 3}},
      {"six bytes use 924", std::string("\x01\x02\x03\x04\x05\x06", 6), {924, 1, 620, 89, 74, 846}},
      {"seven bytes use 901",
       std::string("\x01\x02\x03\x04\x05\x06\x80", 7),
       {901, 1, 620, 89, 74, 846, 128}},
      {"thirteen digits", "1234567890123", {902, 17, 110, 836, 811, 223}},
  };
  for (const CodewordCase& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedRequest g;
    EncodeText(g, c.text);
    ASSERT_EQ(g.request.error, kPdf417Ok);
    std::vector<int> data = DataCodewords(g.request);
    // Only the compacted codewords; padding follows them.
    data.resize(std::min(data.size(), c.data.size() + 1));
    // The descriptor depends on the padding the symbol size asks for, so it is taken from the
    // result and only the codewords after it are really compared.
    std::vector<int> expected{static_cast<int>(g.request.codewords[0])};
    expected.insert(expected.end(), c.data.begin(), c.data.end());
    EXPECT_EQ(data, expected);
    EXPECT_EQ(DecodeData(DataCodewords(g.request)), c.text);
  }
}

TEST(Pdf417Encode, NumericGroupsOfFortyFourDigits) {
  for (int digits : {13, 14, 15, 43, 44, 45, 46, 88, 89, 100}) {
    SCOPED_TRACE(digits);
    std::string text;
    // The step of 7 shares no factor with 10, so the sequence runs through all ten digits before
    // it repeats.
    for (int i = 0; i < digits; ++i) text += static_cast<char>('0' + (i * 7 + 3) % 10);
    GuardedRequest g;
    EncodeText(g, text);
    ASSERT_EQ(g.request.error, kPdf417Ok);
    EXPECT_EQ(g.request.codewords[1], 902);
    // A full group of 44 digits takes 15 codewords and a rest of n digits takes n / 3 + 1. For 100
    // digits that is 2 * 15 for 88 of them and 12 / 3 + 1 = 5 for the other 12, so 35.
    const int expected = 15 * (digits / 44) + (digits % 44 ? digits % 44 / 3 + 1 : 0);
    // Counting starts behind the descriptor and the 902 latch. Numeric codewords are below 900, so
    // the first 900 can only be padding.
    int used = 2;
    while (used < g.request.codewords[0] && g.request.codewords[used] != 900) ++used;
    EXPECT_EQ(used - 2, expected);
    EXPECT_EQ(DecodeData(DataCodewords(g.request)), text);
  }
}

// Text, digits, punctuation, control and high bytes in random mixtures come
// back from the codewords as they went in.
TEST(Pdf417Encode, RandomDataDecodesBack) {
  std::mt19937 random(417);
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 "
      "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\r\n\t";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int length = random() % 120;
    // Flavour 0 draws from the alphabet alone, 1 is rich in digits to provoke numeric runs, 2
    // mixes in arbitrary bytes and 3 a few high ones. The fixed seed repeats the same 2000 texts,
    // and the round number in a failure tells which one it was.
    const int flavour = random() % 4;
    for (int i = 0; i < length; ++i) {
      int pick = random() % 100;
      if (flavour == 1 && pick < 60)
        text += static_cast<char>('0' + random() % 10);
      else if (flavour == 2 && pick < 40)
        text += static_cast<char>(random() % 256);
      else if (flavour == 3 && pick < 10)
        text += static_cast<char>(0x80 + random() % 128);
      else
        text += alphabet[random() % alphabet.size()];
    }
    GuardedRequest g;
    EncodeText(g, text);
    ASSERT_EQ(g.request.error, kPdf417Ok) << round;
    ASSERT_EQ(DecodeData(DataCodewords(g.request)), text) << "round " << round;
  }
}

TEST(Pdf417Encode, AllByteValues) {
  std::string text;
  for (int i = 0; i < 256; ++i) text += static_cast<char>(i);
  GuardedRequest g;
  EncodeText(g, text);
  ASSERT_EQ(g.request.error, kPdf417Ok);
  EXPECT_EQ(DecodeData(DataCodewords(g.request)), text);
  EXPECT_TRUE(g.guardsIntact());

  // Read up to the first zero byte: the same bytes give an empty text.
  GuardedRequest z;
  z.request.text = text.data();
  Pdf417Encode(&z.request);
  ASSERT_EQ(z.request.error, kPdf417Ok);
  // The encoder writes the length it measured back into the request, in place of the -1 from
  // Pdf417Init.
  EXPECT_EQ(z.request.textLength, 0);
  EXPECT_EQ(z.request.codewords[0], 1);  // the length descriptor alone
}

struct LimitCase {
  const char* name;
  std::string text;
  int error;
};

// The limits follow from 926 data codewords, descriptor included. Letters go in pairs: 1850 / 2 +
// 1 = 926. Digits need a latch too: 2710 is 61 groups of 44 and 26 more, so 61 * 15 + 9 + 2 = 926.
// Bytes go six to five codewords: 1108 is 184 groups and 4 single bytes, so 920 + 4 + 2 = 926. One
// more letter, digit or byte needs a 927th codeword.
TEST(Pdf417Encode, LengthLimits) {
  const LimitCase cases[] = {
      {"no byte", "", kPdf417Ok},
      {"one byte", "A", kPdf417Ok},
      {"1850 letters fill 926 codewords", std::string(1850, 'A'), kPdf417Ok},
      {"1851 letters need 927", std::string(1851, 'A'), kPdf417DataTooLong},
      {"2710 digits fill 926 codewords", std::string(2710, '7'), kPdf417Ok},
      {"2711 digits need 927", std::string(2711, '7'), kPdf417DataTooLong},
      {"1108 bytes fill 926 codewords", std::string(1108, '\x80'), kPdf417Ok},
      {"1109 bytes need 927", std::string(1109, '\x80'), kPdf417DataTooLong},
      {"5420 bytes do not fit", std::string(5420, '\x80'), kPdf417DataTooLong},
      {"5420 digits do not fit", std::string(5420, '5'), kPdf417DataTooLong},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedRequest g;
    EncodeText(g, c.text);
    EXPECT_EQ(g.request.error, c.error);
    // Checked before the error branch, because input that does not fit is where a write past the
    // codeword array would be likeliest.
    EXPECT_TRUE(g.guardsIntact());
    if (c.error != kPdf417Ok) {
      EXPECT_EQ(g.request.image, nullptr);
      continue;
    }
    EXPECT_EQ(DecodeData(DataCodewords(g.request)), c.text);
    EXPECT_LE(g.request.codewords[0], kMaxDataCodewords);
  }
}

TEST(Pdf417Encode, TooLongTextFailsBeforeAnySegmentLine) {
  DebugCapture debug;
  GuardedRequest g;
  // One byte over kMaxTextLength is refused before segmentation. A text of 1851 letters passes
  // that check and fails only in compaction, after its debug line is written.
  const std::string text(5421, 'A');
  EncodeText(g, text);
  EXPECT_EQ(g.request.error, kPdf417DataTooLong);
  EXPECT_EQ(g.request.image, nullptr);
  EXPECT_EQ(debug.text(), "");
}

struct RawCase {
  const char* name;
  int count;
  int descriptor;
  int badIndex;  // a codeword set out of range, or 0
  int badValue;
  int error;
};

TEST(Pdf417Encode, RawCodewords) {
  const RawCase cases[] = {
      {"one codeword", 1, 1, 0, 0, kPdf417Ok},
      {"926 codewords", 926, 926, 0, 0, kPdf417Ok},
      {"no codeword", 0, 0, 0, 0, kPdf417BadCodewords},
      {"927 codewords", 927, 927, 0, 0, kPdf417BadCodewords},
      {"negative count", -5, -5, 0, 0, kPdf417BadCodewords},
      {"descriptor disagrees", 10, 11, 0, 0, kPdf417BadCodewords},
      {"value 929", 10, 10, 4, 929, kPdf417BadCodewords},
      {"negative value", 10, 10, 9, -1, kPdf417BadCodewords},
      {"huge value", 10, 10, 1, 1 << 30, kPdf417BadCodewords},
      {"value 928 is a codeword", 10, 10, 5, 928, kPdf417Ok},
  };
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedRequest g;
    g.request.options = kPdf417RawCodewords;
    g.request.codewordCount = c.count;
    // Fills the array with values in range, so that the descriptor, the count or the one bad value
    // set below is the only possible cause of an error.
    for (int i = 1; i < kMaxCodewords; ++i) g.request.codewords[i] = i % 929;
    g.request.codewords[0] = c.descriptor;
    if (c.badIndex != 0) g.request.codewords[c.badIndex] = c.badValue;
    Pdf417Encode(&g.request);
    EXPECT_EQ(g.request.error, c.error);
    // The bitmap must exist exactly when the encode succeeded.
    EXPECT_EQ(g.request.image != nullptr, c.error == kPdf417Ok);
    EXPECT_TRUE(g.guardsIntact());
  }
}

struct SizeCase {
  const char* name;
  int dataCount;  // raw codewords, descriptor included
  int options;
  int rows, columns, level;  // given
  float aspect;
  int wantRows, wantColumns, wantLevel;
};

// Expected sizes worked out by hand from the sizing rules (a model of them
// in a few lines of Python gave the same figures).
TEST(Pdf417Encode, ChoosesLevelAndSize) {
  // Free room goes into a higher level. A fixed 10 by 3 symbol has 30 places: 3 data codewords and
  // 16 of level 3 fit, the 32 of level 4 do not. At the other end, 926 data codewords leave room
  // for just the 2 of level 0, and 928 = 58 * 16.
  const float ratio = 0.5f;
  const SizeCase cases[] = {
      {"926 data: level 0, 16 columns", 926, 0, 0, 0, 0, ratio, 58, 16, 0},
      {"fixed size kept, level grows", 3, kPdf417FixedSize, 10, 3, 0, ratio, 10, 3, 3},
      {"fixed size too small: columns rule", 50, kPdf417FixedSize, 3, 2, 0, ratio, 33, 2, 3},
      {"fixed size too small with fixed rows", 50, kPdf417FixedSize | kPdf417FixedRows, 3, 1, 0, ratio, 3, 22,
       3},
      {"fixed size over 928, wide", 10, kPdf417FixedSize, 90, 30, 0, ratio, 32, 29, 8},
      {"fixed size over 928, narrow", 10, kPdf417FixedSize, 90, 11, 0, ratio, 58, 16, 8},
      {"fixed columns", 40, kPdf417FixedColumns, 0, 5, 0, ratio, 10, 5, 2},
      {"fixed rows over 30 columns", 500, kPdf417FixedRows, 3, 0, 0, ratio, 19, 30, 5},
      {"fixed rows wins over fixed columns", 40, kPdf417FixedRows | kPdf417FixedColumns, 6, 5, 0, ratio, 6, 8,
       2},
      {"absurd rows and columns clamp", 5, kPdf417FixedSize, -7, 1000, 0, ratio, 3, 30, 5},
      {"absurd huge rows clamp", 5, kPdf417FixedRows, 100000, 0, 0, ratio, 90, 1, 5},
      {"columns rule over 90 rows", 500, kPdf417FixedColumns, 0, 1, 0, ratio, 90, 7, 6},
      {"given level 8", 20, kPdf417GivenLevel, 0, 0, 8, ratio, 45, 12, 8},
      {"given level above 8 is lowered", 20, kPdf417GivenLevel, 0, 0, 99, ratio, 45, 12, 8},
      {"given level lowered to the room left", 700, kPdf417GivenLevel, 0, 0, 8, ratio, 56, 15, 6},
      {"negative given level becomes 0", 100, kPdf417GivenLevel, 0, 0, -4, ratio, 26, 4, 1},
      {"tall ratio", 100, 0, 0, 0, 0, 1000.0f, 90, 2, 5},
      {"wide ratio clamps to 0.001", 100, 0, 0, 0, 0, 0.0001f, 4, 30, 3},
      {"NaN ratio acts as the default", 3, 0, 0, 0, 0, __builtin_nanf(""), 11, 1, 2},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedRequest g;
    // These inputs must be in place before EncodeRaw, which fills in the options and codewords and
    // encodes straight away.
    g.request.rows = c.rows;
    g.request.columns = c.columns;
    g.request.eccLevel = c.level;
    g.request.aspectRatio = c.aspect;
    EncodeRaw(g, c.dataCount, c.options);
    ASSERT_EQ(g.request.error, kPdf417Ok);
    EXPECT_EQ(g.request.rows, c.wantRows);
    EXPECT_EQ(g.request.columns, c.wantColumns);
    EXPECT_EQ(g.request.eccLevel, c.wantLevel);
    // Invariants of every symbol.
    EXPECT_EQ(g.request.codewordCount, g.request.rows * g.request.columns);
    EXPECT_LE(g.request.codewordCount, kMaxCodewords);
    // The descriptor counts data and padding, so adding the 2^(level + 1) correction codewords
    // must give the whole symbol, with no place left over.
    EXPECT_EQ(g.request.codewords[0] + (2 << g.request.eccLevel), g.request.codewordCount);
    EXPECT_GE(g.request.codewords[0], c.dataCount);
    EXPECT_TRUE(g.guardsIntact());
  }
}

TEST(Pdf417Encode, PadsWith900) {
  GuardedRequest g;
  g.request.rows = 10;
  g.request.columns = 3;
  EncodeRaw(g, 3, kPdf417FixedSize);
  ASSERT_EQ(g.request.error, kPdf417Ok);
  // Of the 30 places, level 3 takes 16, which leaves 14. Indexes 0 to 2 hold the given data, so
  // the pads run from 3 to 13.
  ASSERT_EQ(g.request.codewords[0], 30 - 16);
  for (int i = 3; i < 14; ++i) EXPECT_EQ(g.request.codewords[i], 900) << i;
}

TEST(Pdf417ErrorCorrection, CoefficientsOfTheStandard) {
  const uint16_t* level0 = internal::ErrorCorrectionCoefficients(0);
  EXPECT_EQ(level0[0], 27);
  EXPECT_EQ(level0[1], 917);
  const uint16_t* level1 = internal::ErrorCorrectionCoefficients(1);
  EXPECT_EQ(std::vector<int>(level1, level1 + 4), (std::vector<int>{522, 568, 723, 809}));
}

// The codewords of every level form a Reed-Solomon code word: the symbol's
// polynomial (first codeword the highest power) vanishes at 3^1 .. 3^k.
TEST(Pdf417ErrorCorrection, EveryLevelHasZeroSyndromes) {
  for (int level = 0; level <= 8; ++level) {
    SCOPED_TRACE(level);
    // A fixed size that leaves exactly the level's codewords for correction.
    GuardedRequest g;
    g.request.rows = 20;
    g.request.columns = 30;
    g.request.eccLevel = level;
    EncodeRaw(g, 600 - (2 << level), kPdf417FixedSize | kPdf417GivenLevel);
    ASSERT_EQ(g.request.error, kPdf417Ok);
    ASSERT_EQ(g.request.eccLevel, level);
    const int n = g.request.codewordCount;
    const int k = 2 << level;
    int root = 1;
    for (int j = 1; j <= k; ++j) {
      root = root * 3 % 929;
      int value = 0;
      // Horner's scheme: each step multiplies by the root and adds the next codeword, so codeword
      // 0 ends up with the highest power. Reducing modulo 929 at each step keeps the product below
      // 929 * 929, well within an int.
      for (int i = 0; i < n; ++i) value = (value * root + g.request.codewords[i]) % 929;
      ASSERT_EQ(value, 0) << "syndrome " << j;
    }
  }
}

// Reads modules as a number, leftmost module as the highest bit. Module 17, for example, is bit 6
// of byte 2. A count of zero gives 0, and a count has to stay below 32 to fit the int.
int Bits(const uint8_t* row, int first, int count) {
  int value = 0;
  for (int m = first; m < first + count; ++m) value = value << 1 | ((row[m / 8] >> (7 - m % 8)) & 1);
  return value;
}

// Looks a pattern up backwards. Patterns do not repeat within a cluster, as a test below checks,
// so the first match is the only one; -1 marks an unknown pattern and equals no valid codeword.
int PatternValue(int cluster, int pattern) {
  for (int v = 0; v < 929; ++v)
    if (kCodewordPatterns[cluster][v] == static_cast<uint32_t>(pattern)) return v;
  return -1;
}

TEST(Pdf417Bitmap, RowsCarryStartIndicatorsCodewordsAndStop) {
  GuardedRequest g;
  g.request.columns = 4;
  EncodeText(g, "PLOVEN-600 receipt 0042, total 12.50 EUR", kPdf417FixedColumns);
  const Pdf417Request& r = g.request;
  ASSERT_EQ(r.error, kPdf417Ok);
  ASSERT_EQ(r.moduleColumns, 17 * 4 + 69);
  const int rowBytes = (r.moduleColumns + 7) / 8;
  ASSERT_EQ(r.imageSize, r.rows * rowBytes);
  for (int row = 0; row < r.rows; ++row) {
    SCOPED_TRACE(row);
    const uint8_t* bits = r.image + row * rowBytes;
    const int cluster = row % 3;
    const int q = row / 3;
    // A row is the start pattern (17 modules), the left indicator at 17, the data from 34, the
    // right indicator after the data and the 18-module stop: 17 * columns + 69 in all.
    EXPECT_EQ(Bits(bits, 0, 17), 0x1FEA8);
    const int left = PatternValue(cluster, Bits(bits, 17, 17));
    const int right = PatternValue(cluster, Bits(bits, 34 + 17 * r.columns, 17));
    const int rowsPart = (r.rows - 1) / 3, levelPart = 3 * r.eccLevel + (r.rows - 1) % 3;
    // The three facts rotate with the cluster, so any three consecutive rows carry row count,
    // level and column count on either side. Each part stays below 30 (at most 29, 26 and 29), so
    // adding 30 * q keeps the row group recoverable.
    const int wantLeft[] = {rowsPart, levelPart, r.columns - 1};
    const int wantRight[] = {r.columns - 1, rowsPart, levelPart};
    EXPECT_EQ(left, 30 * q + wantLeft[cluster]);
    EXPECT_EQ(right, 30 * q + wantRight[cluster]);
    for (int column = 0; column < r.columns; ++column)
      EXPECT_EQ(PatternValue(cluster, Bits(bits, 34 + 17 * column, 17)),
                r.codewords[row * r.columns + column]);
    EXPECT_EQ(Bits(bits, 51 + 17 * r.columns, 18), 0x3FA29);
    EXPECT_EQ(Bits(bits, r.moduleColumns, rowBytes * 8 - r.moduleColumns), 0) << "filler bits";
  }
}

TEST(Pdf417Bitmap, InvertSetsTheFillerBits) {
  GuardedRequest plain, inverted;
  EncodeText(plain, "invert me");
  EncodeText(inverted, "invert me", kPdf417Invert);
  ASSERT_EQ(plain.request.error, kPdf417Ok);
  ASSERT_EQ(inverted.request.error, kPdf417Ok);
  // Without spare bits at the end of a row the filler check below would prove nothing.
  ASSERT_NE(plain.request.moduleColumns % 8, 0);
  ASSERT_EQ(plain.request.imageSize, inverted.request.imageSize);
  for (int i = 0; i < plain.request.imageSize; ++i)
    ASSERT_EQ(inverted.request.image[i], static_cast<uint8_t>(~plain.request.image[i])) << i;
  const int rowBytes = (inverted.request.moduleColumns + 7) / 8;
  const int filler = rowBytes * 8 - inverted.request.moduleColumns;
  // Inversion works on whole bytes, so the unused low bits of a row's last byte turn to 1 as well.
  // With 86 modules in 11 bytes there are 2 such bits and the mask is 3.
  EXPECT_EQ(inverted.request.image[rowBytes - 1] & ((1 << filler) - 1), (1 << filler) - 1);
}

TEST(Pdf417Bitmap, CodewordPatternsFollowTheClusterRule) {
  EXPECT_EQ(kCodewordPatterns[0][0], 0x1D5C0u);
  for (int cluster = 0; cluster < 3; ++cluster) {
    // A new table for each cluster, with one entry for each 17-bit value: patterns must differ
    // within a cluster, and repeats between clusters are not looked at.
    std::vector<bool> seen(1 << 17);
    for (int v = 0; v < 929; ++v) {
      const uint32_t p = kCodewordPatterns[cluster][v];
      ASSERT_FALSE(seen[p]) << "repeated pattern " << v;
      seen[p] = true;
      ASSERT_TRUE(p & 0x10000) << "starts with a bar";
      ASSERT_FALSE(p & 1) << "ends with a space";
      int widths[8] = {}, element = 0;
      // Measures the runs from the first module, bit 16, to the last, bit 0; a change of colour
      // starts the next element. The bound is asserted before widths is written, so a pattern with
      // too many runs cannot index past the array.
      for (int m = 16; m >= 0; --m) {
        if (m < 16 && ((p >> m) & 1) != ((p >> (m + 1)) & 1)) ++element;
        ASSERT_LT(element, 8);
        ++widths[element];
      }
      ASSERT_EQ(element, 7);
      for (int w : widths) ASSERT_TRUE(w >= 1 && w <= 6);
      // Even elements are the bars, and their alternating sum modulo 9 must be 0, 3 or 6. The
      // first pattern, 0x1D5C0, has widths 3 1 1 1 1 1 3 6, so 3 - 1 + 1 - 3 = 0. Adding 9 keeps
      // the operand from going negative, as the sum is at least -9 with 17 modules.
      ASSERT_EQ((widths[0] - widths[2] + widths[4] - widths[6] + 9) % 9, 3 * cluster);
    }
  }
}

TEST(Pdf417Encode, ReleaseFreesAndForgets) {
  GuardedRequest g;
  EncodeText(g, "once");
  ASSERT_NE(g.request.image, nullptr);
  Pdf417Release(&g.request);
  // The cleared pointer is what makes the second release return early instead of freeing the block
  // again.
  EXPECT_EQ(g.request.image, nullptr);
  Pdf417Release(&g.request);  // twice is harmless
  Pdf417Release(nullptr);
  Pdf417Encode(nullptr);
  // Encoding again without a release does not leak the first bitmap (the
  // leak checker of the sanitizer runs would say so).
  EncodeText(g, "twice");
  EncodeText(g, "thrice");
  EXPECT_EQ(g.request.error, kPdf417Ok);
}

TEST(Pdf417Encode, NullTextIsEmpty) {
  GuardedRequest g;
  g.request.text = nullptr;
  // A length that contradicts the null pointer: the encoder has to replace it with 0 before
  // anything reads the text.
  g.request.textLength = 40;
  Pdf417Encode(&g.request);
  EXPECT_EQ(g.request.error, kPdf417Ok);
  EXPECT_EQ(g.request.textLength, 0);
}

class Pdf417OutOfMemory : public ::testing::Test {
 protected:
  // The countdown outlives the test, so it is switched off here, also after an ASSERT that ended
  // the test early. Otherwise later tests would run out of memory too.
  void TearDown() override { internal::FailAllocationsAfter(-1); }
};

TEST_F(Pdf417OutOfMemory, SegmentListReportsError3) {
  GuardedRequest g;
  internal::FailAllocationsAfter(0);
  EncodeText(g, "segment list");
  EXPECT_EQ(g.request.error, kPdf417OutOfMemory);
  EXPECT_EQ(g.request.image, nullptr);
}

TEST_F(Pdf417OutOfMemory, GrowingTheSegmentListReportsError3) {
  std::string text;
  for (int i = 0; i < 15; ++i) text += "ab\x80\x81";  // 30 segments before merging
  GuardedRequest g;
  // The one success is the list's first block with room for 20 segments; growing it for the next
  // one is the allocation that fails.
  internal::FailAllocationsAfter(1);
  EncodeText(g, text);
  EXPECT_EQ(g.request.error, kPdf417OutOfMemory);
  EXPECT_EQ(g.request.image, nullptr);
}

TEST_F(Pdf417OutOfMemory, BitmapReportsError3) {
  GuardedRequest g;
  internal::FailAllocationsAfter(1);  // the segment list, then the bitmap
  EncodeText(g, "bitmap");
  EXPECT_EQ(g.request.error, kPdf417OutOfMemory);
  // The encoder stores the pointer only after painting, so a failed allocation leaves image null.
  EXPECT_EQ(g.request.image, nullptr);

  GuardedRequest raw;
  internal::FailAllocationsAfter(0);  // raw codewords need only the bitmap
  EncodeRaw(raw, 5);
  EXPECT_EQ(raw.request.error, kPdf417OutOfMemory);
  EXPECT_EQ(raw.request.image, nullptr);
}

// Random requests with every option and absurd fields never crash or
// overrun: the result is an error of the defined set or a valid symbol.
TEST(Pdf417Encode, AbsurdRequestsAreErrorsOrValidSymbols) {
  std::mt19937 random(600);
  // The values sit on and beside the limits of rows (3, 90), columns (1, 30), level (0, 8) and
  // codewords (928), with the extremes of int to provoke overflow in products and shifts.
  const int fields[] = {INT32_MIN, -1000, -1, 0, 1, 2, 3, 8, 9, 29, 30, 31, 89, 90, 91, 928, 929, INT32_MAX};
  for (int round = 0; round < 3000; ++round) {
    GuardedRequest g;
    std::string text(random() % 400, 'x');
    for (char& c : text) c = static_cast<char>(random() % 3 == 0 ? '0' + random() % 10 : random() % 256);
    g.request.rows = fields[random() % std::size(fields)];
    g.request.columns = fields[random() % std::size(fields)];
    g.request.eccLevel = fields[random() % std::size(fields)];
    // The raw bit is removed because the request has no codewords, which would end in
    // kPdf417BadCodewords and never reach the sizing.
    g.request.options = static_cast<int>(random() % 256) & ~kPdf417RawCodewords;
    // Ratios run from 2^-20 to 2^19, and the row heights below from -5 to 15, zero included, so
    // the column formula meets extreme and negative input.
    g.request.aspectRatio = std::ldexp(1.0f, static_cast<int>(random() % 40) - 20);
    g.request.rowHeight = static_cast<float>(static_cast<int>(random() % 21) - 5);
    // The options are passed on explicitly, since the default argument would reset them to 0.
    EncodeText(g, text, g.request.options);
    ASSERT_TRUE(g.guardsIntact());
    if (g.request.error != kPdf417Ok) {
      ASSERT_EQ(g.request.error, kPdf417DataTooLong);
      continue;
    }
    const Pdf417Request& r = g.request;
    ASSERT_TRUE(r.rows >= 3 && r.rows <= 90) << r.rows;
    ASSERT_TRUE(r.columns >= 1 && r.columns <= 30) << r.columns;
    ASSERT_TRUE(r.eccLevel >= 0 && r.eccLevel <= 8);
    ASSERT_EQ(r.codewordCount, r.rows * r.columns);
    ASSERT_EQ(r.imageSize, r.rows * ((17 * r.columns + 69 + 7) / 8));
    // Holds for inverted symbols too, because inversion changes the bitmap and not the codewords.
    ASSERT_EQ(DecodeData(DataCodewords(r)), text) << round;
  }
}

}  // namespace
}  // namespace pdf417
