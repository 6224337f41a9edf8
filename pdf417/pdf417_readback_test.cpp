// Every symbol is read back by an independent reader (ZXing, Debian's
// libzxing) and must give the same bytes.
#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pdf417/pdf417.h"
#include "pdf417/tool/symbol_image.h"

namespace pdf417 {
namespace {

// rows, columns and level matter only when the matching option bit is set; zero otherwise.
struct ReadbackCase {
  std::string name;
  std::string data;
  int options = 0;
  int rows = 0, columns = 0, level = 0;
};

std::string Text(int n, const char* pattern) {
  std::string s;
  while (static_cast<int>(s.size()) < n) s += pattern;
  s.resize(n);
  return s;
}

// std::mt19937 has a sequence fixed by the C++ standard, so a seed gives the same bytes in each
// run and a failing case can be repeated.
std::string Bytes(int n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random() % 256);
  return s;
}

std::vector<ReadbackCase> Cases() {
  std::vector<ReadbackCase> cases = {
      {"upper text", "ABC"},
      {"mixed receipt text", "PLOVEN-600 #0042: 2 x Coffee @ 2.50 = 5.00 EUR; thanks!\r\n"},
      {"punctuation runs", "<<[{(\"quoted\")}]>> ~|~ ';;;' ???"},
      {"numeric", "12345678901234567890123456789012345678901234567890"},
      {"twelve digits", "123456789012"},
      {"byte data, six", Bytes(6, 1)},
      {"byte data, seven", Bytes(7, 2)},
      {"byte data, eleven", Bytes(11, 3)},
      {"byte data, 900", Bytes(900, 4)},
      {"mixed segments", std::string("Order 1234567890123456 for M\xFCller: ") + Bytes(20, 5) + " done"},
      {"lone shifted byte", "Hello\xFFWorld"},
      {"all byte values",
       [] {
         // Built byte by byte because the first value is zero, which would end a string made from
         // a literal.
         std::string s;
         for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
         return s;
       }()},
      {"fixed columns", "fixed columns", kPdf417FixedColumns, 0, 7},
      {"fixed rows", "fixed rows", kPdf417FixedRows, 12, 0},
      {"fixed size", "fixed size", kPdf417FixedSize, 9, 4},
      {"largest text", Text(1850, "ABCDEFGHIJ")},
      {"largest numeric", Text(2710, "31415926535")},
  };
  for (int level = 0; level <= 8; ++level)
    cases.push_back({"level " + std::to_string(level), "level " + std::to_string(level) + " symbol",
                     kPdf417GivenLevel, 0, 0, level});
  return cases;
}

// Reads a symbol from its picture. An inverted symbol is turned back first:
// the bitmap's inversion is for the printer's page memory, not for a reader.
std::string ReadBack(const Pdf417Request& r, bool& found) {
  // The copy is shallow: image is pointed at the local bits below, so r keeps its own bitmap and
  // plain must never go to Pdf417Release.
  Pdf417Request plain = r;
  std::vector<uint8_t> bits(r.image, r.image + r.imageSize);
  if (r.options & kPdf417Invert)
    for (uint8_t& b : bits) b = static_cast<uint8_t>(~b);
  plain.image = bits.data();
  plain.options &= ~kPdf417Invert;
  const GreyImage image = RenderSymbol(plain, RenderOptions{3, 3, 4});
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::PDF417);
  hints.setTryHarder(true);
  const ZXing::Result result = ZXing::ReadBarcode(
      ZXing::ImageView(image.pixels.data(), image.width, image.height, ZXing::ImageFormat::Lum), hints);
  found = result.isValid();
  // The raw bytes are compared rather than decoded text, since the cases hold zero and high bytes
  // that a character conversion could change.
  const ZXing::ByteArray& bytes = result.bytes();
  return std::string(bytes.begin(), bytes.end());
}

TEST(Pdf417Readback, ZxingReadsEverySymbolBack) {
  for (int invert : {0, static_cast<int>(kPdf417Invert)}) {
    // The vector returned by Cases() lives until the loop ends, so the pointer stored in r.text
    // stays valid through the encode and the comparison.
    for (const ReadbackCase& c : Cases()) {
      SCOPED_TRACE(c.name + (invert ? " (inverted)" : ""));
      Pdf417Request r;
      std::memset(&r, 0, sizeof r);
      Pdf417Init(&r);
      r.text = c.data.data();
      // An explicit length is needed here: a negative one would stop at the first zero byte, which
      // the case with all byte values has at index 0.
      r.textLength = static_cast<int32_t>(c.data.size());
      r.options = c.options | invert;
      r.rows = c.rows;
      r.columns = c.columns;
      r.eccLevel = c.level;
      Pdf417Encode(&r);
      // A failed encode leaves image null, so the test must stop here before ReadBack copies from
      // it.
      ASSERT_EQ(r.error, kPdf417Ok);
      if (c.options & kPdf417GivenLevel) {
        // The encoder may end with a higher level than the one asked for, so only the lower bound
        // is checked.
        EXPECT_GE(r.eccLevel, c.level);
      }
      bool found = false;
      const std::string back = ReadBack(r, found);
      EXPECT_TRUE(found);
      EXPECT_EQ(back, c.data);
      Pdf417Release(&r);
    }
  }
}

// 1000 random bytes of all 256 values do not fit: their runs of text bytes
// become text segments with latches of their own and break the byte groups.
TEST(Pdf417Readback, ThousandRandomBytesDoNotFit) {
  const std::string data = Bytes(1000, 4);
  Pdf417Request r;
  std::memset(&r, 0, sizeof r);
  Pdf417Init(&r);
  r.text = data.data();
  r.textLength = static_cast<int32_t>(data.size());
  Pdf417Encode(&r);
  EXPECT_EQ(r.error, kPdf417DataTooLong);
  EXPECT_EQ(r.image, nullptr);
}

TEST(Pdf417Readback, RawCodewordsReadBack) {
  // Numeric latch and "1234": the reader must see the digits.
  Pdf417Request r;
  std::memset(&r, 0, sizeof r);
  Pdf417Init(&r);
  r.options = kPdf417RawCodewords;
  // The count includes the length descriptor, and codewords[0] has to repeat it, otherwise the
  // encode ends in kPdf417BadCodewords.
  r.codewordCount = 4;
  // "1" followed by "1234" is 11234 = 12 * 900 + 434.
  r.codewords[0] = 4;
  r.codewords[1] = 902;
  r.codewords[2] = 12;
  r.codewords[3] = 434;
  Pdf417Encode(&r);
  ASSERT_EQ(r.error, kPdf417Ok);
  bool found = false;
  EXPECT_EQ(ReadBack(r, found), "1234");
  EXPECT_TRUE(found);
  Pdf417Release(&r);
}

}  // namespace
}  // namespace pdf417
