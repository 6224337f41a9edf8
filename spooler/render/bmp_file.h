// A BMP file of a logo or of the key image, checked before anything of it is
// drawn, and read in bands of rows ready for StretchDIBits.
//
// Accepted: uncompressed (BI_RGB) bitmaps of 1, 4, 8 or 24 bits per pixel,
// bottom-up or top-down, with a bitmap header of 40 to 124 bytes. The pixel
// data start after the bitmap header and its colour table (4 bytes per
// colour: the colours-used value, or 2 to the power of the bit count when it
// is 0); the file header's offset field is not used. Anything else, and any
// header that does not fit the file (too short for its rows, zero or negative
// width, zero height, sizes beyond 32768, more colours than the depth has),
// is refused with a reason and nothing is drawn.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace spooler {

// Rows of a BMP file as the graphics system takes them: a 1068-byte block of
// bitmap header (40 bytes) and colour table, and the rows' bits.
struct BmpRows {
  std::vector<std::uint8_t> info;
  std::vector<std::uint8_t> bits;
  int width = 0;
  int rows = 0;
};

class BmpFile {
 public:
  enum class Signature { Required, Ignored };  // "BM" at the start
  enum class Status { Ok, Missing, Refused };

  // Opens and checks the file; `why` gets the reason for a refusal.
  static Status Open(const std::u16string& path, Signature signature, std::unique_ptr<BmpFile>* file,
                     std::string* why);
  // The same checks on a file's bytes held in memory.
  static Status FromBytes(std::vector<std::uint8_t> bytes, Signature signature,
                          std::unique_ptr<BmpFile>* file, std::string* why);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitCount() const { return bitCount_; }

  // `count` image rows from row `top` (0 = the top row), cut to the first
  // `maxWidth` columns. A one-bit file's colour table is applied to its bits
  // (each index prints white when its colour is at least mid-grey), so the
  // rows come out with 1 = white as the printer's surfaces hold them. False
  // when the file cannot be read.
  bool ReadRows(int top, int count, int maxWidth, BmpRows* rows) const;

 private:
  static Status Check(const std::uint8_t* head, std::size_t headSize, std::uint64_t length,
                      Signature signature, BmpFile* file, std::string* why);
  bool ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t size) const;

  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::vector<std::uint8_t> bytes_;   // the file, when made from memory
  std::vector<std::uint8_t> header_;  // bitmap header (40 bytes) and colour table
  int width_ = 0;
  int height_ = 0;
  bool topDown_ = false;
  int bitCount_ = 0;
  unsigned colours_ = 0;
  std::uint64_t stride_ = 0;
  std::uint64_t dataOffset_ = 0;
};

}  // namespace spooler
