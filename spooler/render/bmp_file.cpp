/*
 * Turns a BMP, from disk or from memory, into bands of rows with a matching header block. Open and
 * FromBytes each make a BmpFile, give it its source and pass the leading bytes to Check, which
 * fills the geometry fields only after its last test has passed. ReadRows relies on those fields,
 * works out where a band lies and fetches each row through ReadAt, which hides whether the source
 * is a file or a byte vector. One-bit rows are then rewritten so that their bits alone decide
 * black or white.
 */
#include "spooler/render/bmp_file.h"

#include <algorithm>
#include <cstring>

#include "platform/fs/fs.h"
#include "spooler/render/page_surface.h"

namespace spooler {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kLargestInfoHeader = 124;  // BITMAPV5HEADER
constexpr std::int64_t kLargestSide = 32768;
// The file header, the largest bitmap header and a 256-entry colour table.
constexpr std::size_t kHeadLimit = kFileHeaderSize + kLargestInfoHeader + 1024;

// Builds the value byte by byte, so the pointer needs no alignment and the machine's byte order
// doesn't matter.
std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Mid-grey and above prints white.
bool IsLight(const std::uint8_t* bgr) { return 299u * bgr[2] + 587u * bgr[1] + 114u * bgr[0] >= 128000u; }

BmpFile::Status Refuse(std::string* why, const std::string& reason) {
  if (why != nullptr) *why = reason;
  return BmpFile::Status::Refused;
}

}  // namespace

BmpFile::Status BmpFile::Check(const std::uint8_t* head, std::size_t headSize, std::uint64_t length,
                               Signature signature, BmpFile* file, std::string* why) {
  // Has to come first: every header field read below lies within these 54 bytes, and an empty
  // vector from FromBytes stops here.
  if (headSize < kFileHeaderSize + kInfoHeaderSize) return Refuse(why, "too short for a BMP header");
  if (signature == Signature::Required && (head[0] != 'B' || head[1] != 'M'))
    return Refuse(why, "not a BMP file");
  const std::uint8_t* h = head + kFileHeaderSize;
  const std::uint32_t size = U32(h);
  // The signed cast keeps a negative height, which marks a top-down file. The 64-bit type lets it
  // be negated without overflow.
  const std::int64_t width = static_cast<std::int32_t>(U32(h + 4));
  const std::int64_t height = static_cast<std::int32_t>(U32(h + 8));
  const unsigned planes = U16(h + 12), bitCount = U16(h + 14);
  const std::uint32_t compression = U32(h + 16), coloursUsed = U32(h + 32);
  if (size < kInfoHeaderSize || size > kLargestInfoHeader) return Refuse(why, "unknown bitmap header size");
  if (width <= 0 || height == 0) return Refuse(why, "zero or negative size");
  if (width > kLargestSide || height > kLargestSide || height < -kLargestSide)
    return Refuse(why, "too large");
  if (planes != 1) return Refuse(why, "more than one plane");
  if (compression != 0) return Refuse(why, "compressed");
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24)
    return Refuse(why, "unsupported depth " + std::to_string(bitCount) + " (1, 4, 8 or 24 bits)");
  const std::uint32_t depthColours = bitCount <= 8 ? 1u << bitCount : 256u;
  // This bound keeps the colour table to 256 entries, 1024 bytes, so it fits both kHeadLimit and
  // the copy into header_ below.
  if (coloursUsed > depthColours) return Refuse(why, "colour count beyond its depth");
  // A 4-bit file with a count of 0 has 16 entries; a 24-bit file with 0 has none.
  const unsigned colours = coloursUsed != 0 || bitCount > 8 ? coloursUsed : depthColours;

  // Rows are padded to whole 4-byte units: 10 pixels of 24 bits are 240 bits, 271 / 32 = 8 units,
  // 32 bytes.
  const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bitCount + 31) / 32 * 4;
  const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
  const std::uint64_t dataOffset = kFileHeaderSize + size + 4ull * colours;
  // The first comparison must stay in front, or the unsigned subtraction could wrap and let a
  // short file through.
  if (length < dataOffset || length - dataOffset < stride * rows) return Refuse(why, "truncated pixel data");

  file->header_.assign(kPageInfoSize, 0);
  std::memcpy(file->header_.data(), h, kInfoHeaderSize);
  // Only the first 40 bytes of a longer header are kept, so its size field is rewritten and the
  // colour table follows directly.
  Put32(file->header_.data(), kInfoHeaderSize);
  const std::size_t table = std::min<std::size_t>(4u * colours, headSize - kFileHeaderSize - size);
  if (bitCount <= 8) std::memcpy(file->header_.data() + kInfoHeaderSize, h + size, table);
  file->width_ = static_cast<int>(width);
  file->height_ = static_cast<int>(rows);
  file->topDown_ = height < 0;
  file->bitCount_ = static_cast<int>(bitCount);
  file->colours_ = bitCount <= 8 ? colours : 0;
  file->stride_ = stride;
  file->dataOffset_ = dataOffset;
  return Status::Ok;
}

BmpFile::Status BmpFile::Open(const std::u16string& path, Signature signature, std::unique_ptr<BmpFile>* file,
                              std::string* why) {
  std::FILE* f = ce::_wfopen(path.c_str(), u"rb");
  if (f == nullptr) return Status::Missing;
  auto bmp = std::make_unique<BmpFile>();
  // From here on bmp owns the stream, so each early return closes it.
  bmp->file_.reset(f);
  std::uint8_t head[kHeadLimit];
  const std::size_t got = std::fread(head, 1, sizeof head, f);
  if (std::fseek(f, 0, SEEK_END) != 0) return Refuse(why, "unreadable");
  const long length = std::ftell(f);
  if (length < 0) return Refuse(why, "unreadable");
  const Status status = Check(head, got, static_cast<std::uint64_t>(length), signature, bmp.get(), why);
  // The caller's pointer is replaced only on Ok; after a refusal it still holds what it held
  // before.
  if (status == Status::Ok) *file = std::move(bmp);
  return status;
}

BmpFile::Status BmpFile::FromBytes(std::vector<std::uint8_t> bytes, Signature signature,
                                   std::unique_ptr<BmpFile>* file, std::string* why) {
  auto bmp = std::make_unique<BmpFile>();
  bmp->bytes_ = std::move(bytes);
  const std::size_t head = std::min(bmp->bytes_.size(), kHeadLimit);
  const Status status = Check(bmp->bytes_.data(), head, bmp->bytes_.size(), signature, bmp.get(), why);
  if (status == Status::Ok) *file = std::move(bmp);
  return status;
}

bool BmpFile::ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t size) const {
  if (!file_) {
    // Two comparisons instead of offset + size, which could wrap.
    if (offset > bytes_.size() || bytes_.size() - offset < size) return false;
    std::memcpy(into, bytes_.data() + offset, size);
    return true;
  }
  if (offset > 0x7FFFFFFFull) return false;
  return std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) == 0 &&
         std::fread(into, 1, size, file_.get()) == size;
}

bool BmpFile::ReadRows(int top, int count, int maxWidth, BmpRows* out) const {
  top = std::clamp(top, 0, height_);
  // Depends on `top` being clamped first: with 100 rows, top 90 and count 20 give 10 rows.
  count = std::clamp(count, 0, height_ - top);
  const int width = std::clamp(width_, 0, std::max(maxWidth, 0));
  // The row size of the cut width, not of the file. A one-bit file 2000 wide has 252-byte rows;
  // cut to 576 columns, 72 bytes of each are read.
  const std::size_t stride = (static_cast<std::size_t>(width) * bitCount_ + 31) / 32 * 4;
  out->width = width;
  out->rows = count;
  out->info = header_;
  Put32(out->info.data() + 4, static_cast<std::uint32_t>(width));
  Put32(out->info.data() + 8, static_cast<std::uint32_t>(topDown_ ? -count : count));
  Put32(out->info.data() + 20, static_cast<std::uint32_t>(stride * count));
  out->bits.assign(stride * static_cast<std::size_t>(count), 0xFF);
  if (width == 0 || count == 0) return true;

  // The rows lie together in the file: from the top for a top-down file,
  // from the bottom row of the band for a bottom-up one.
  const std::uint64_t firstRow = topDown_ ? top : static_cast<std::uint64_t>(height_ - top - count);
  // Bottom-up example: height 100, top 10, count 20 start at file row 70, which is image row 29,
  // the band's lowest. The order in the file is kept, and the sign of the height in `info` tells
  // which it is.
  for (int r = 0; r < count; ++r) {
    if (!ReadAt(dataOffset_ + (firstRow + r) * stride_, out->bits.data() + r * stride, stride)) return false;
  }

  if (bitCount_ == 1) {
    // Each index prints as its colour; a missing entry is black.
    const std::uint8_t* table = header_.data() + kInfoHeaderSize;
    // Table entries are blue, green, red and a spare byte. IsLight's weights add up to 1000, so
    // the limit is grey 128: pure red gives 76245 and counts as black, yellow 225930 and counts as
    // white.
    const std::uint8_t zeroWhite = colours_ > 0 && IsLight(table) ? 0xFF : 0x00;
    const std::uint8_t oneWhite = colours_ > 1 && IsLight(table + 4) ? 0xFF : 0x00;
    if (zeroWhite != 0x00 || oneWhite != 0xFF) {
      // Each bit picks the colour of its index. With index 0 white and index 1 black, 0xA0 becomes
      // 0x5F; with both white every byte becomes 0xFF.
      for (std::uint8_t& b : out->bits) b = static_cast<std::uint8_t>((b & oneWhite) | (~b & zeroWhite));
    }
    std::uint8_t* colours = out->info.data() + kInfoHeaderSize;
    // The bits now mean 0 = black and 1 = white, so the table handed out must say the same, or the
    // file's own colours would be applied a second time.
    std::memset(colours, 0, 8);
    std::memset(colours + 4, 0xFF, 3);
    Put32(out->info.data() + 32, 2);
  }
  return true;
}

}  // namespace spooler
