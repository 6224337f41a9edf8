/*
 * Turns a PNG into a one-bit picture and encodes such pictures as run-length raster bands, a BMP
 * file, a key-image frame or PCL raster transfers. The encoders fetch rows through HeadRow, so
 * they work on 72 bytes per row whatever the picture's width, and each then cuts or inverts the
 * row as its format needs. Runs does the run-length work for both RunLengthCode and PackBits. The
 * functions share no state between calls, but `bits` must already hold RowBytes() * height bytes
 * before a picture is encoded or written.
 */
#include "tools/picture/picture_job.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace picture {

namespace {

// Low byte first whatever the host's byte order: 576 = 0x0240 goes out as 40 02.
void Put16(std::string& s, unsigned v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Length of the run of equal bytes at `data[k]`, at most `limit`.
std::size_t RunAt(const std::uint8_t* data, std::size_t size, std::size_t k, std::size_t limit) {
  // Starts at 1 because the byte at `k` counts itself, so `k` must be below `size`.
  std::size_t n = 1;
  while (k + n < size && n < limit && data[k + n] == data[k]) ++n;
  return n;
}

// Runs of 3 or more equal bytes become repeats, the rest literals; `repeat`
// and `literal` write one run's count byte.
template <typename Repeat, typename Literal>
std::string Runs(const std::uint8_t* data, std::size_t size, std::size_t longest, Repeat repeat,
                 Literal literal) {
  std::string out;
  std::size_t k = 0;
  while (k < size) {
    // A pair stays literal, since a repeat also costs two bytes and would break up the literals
    // around it. A run beyond `longest` is split, and the next pass takes up the remainder.
    const std::size_t run = RunAt(data, size, k, longest);
    if (run >= 3) {
      out.push_back(static_cast<char>(repeat(run)));
      out.push_back(static_cast<char>(data[k]));
      k += run;
      continue;
    }
    // Literals extend up to the next run of three, or to 128 bytes, the most that a count byte of
    // n - 1 below 0x80 can express. A B B B C becomes 0 A, 254 B, 0 C.
    std::size_t end = k;
    while (end < size && end - k < 128 && RunAt(data, size, end, 3) < 3) ++end;
    if (end == k) end = k + 1;
    out.push_back(static_cast<char>(literal(end - k)));
    out.append(reinterpret_cast<const char*>(data + k), end - k);
    k = end;
  }
  return out;
}

// The picture's row `y` cut or padded to the head: 72 bytes, 1 = black.
std::vector<std::uint8_t> HeadRow(const MonoPicture& picture, int y) {
  // Zero is white, so the part of the head to the right of a narrow picture stays unprinted.
  std::vector<std::uint8_t> row(kHeadDots / 8, 0);
  const int n = std::min(picture.RowBytes(), kHeadDots / 8);
  std::memcpy(row.data(), picture.Row(y), static_cast<std::size_t>(n));
  // Clears the unused low bits of the last byte, which could otherwise print as dots beyond the
  // edge. Width 10 leaves 2 valid bits: 0xFF << 6 has the low byte 0xC0, which keeps the two
  // leftmost.
  if (picture.width < kHeadDots && picture.width % 8 != 0)
    row[picture.width / 8] &= 0xFF << (8 - picture.width % 8);
  return row;
}

}  // namespace

bool ReadPng(const std::string& path, Shading shading, MonoPicture* picture, std::string* error) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    *error = png.message;
    return false;
  }
  // Must come between the two read calls: the first fills in the file's own format, and
  // PNG_IMAGE_SIZE computes the buffer from the one set here.
  png.format = PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> grey(PNG_IMAGE_SIZE(png));
  // The grey format has no alpha channel, so libpng blends transparent pixels onto this
  // background. White keeps them from turning into ink.
  png_color white{255, 255, 255};
  if (!png_image_finish_read(&png, &white, grey.data(), 0, nullptr)) {
    *error = png.message;
    return false;
  }
  int width = static_cast<int>(png.width), height = static_cast<int>(png.height);
  if (width <= 0 || height <= 0) {
    *error = "empty picture";
    return false;
  }
  // Wider than the head: scaled down by averaging boxes of pixels.
  std::vector<float> level(grey.begin(), grey.end());
  if (width > kHeadDots) {
    // Keeps the proportions: 1152 × 700 becomes 576 × 350. The minimum of 1 saves a very flat
    // picture from rounding down to no rows. The products are 64-bit so that they cannot overflow
    // an int.
    const int newHeight = std::max(1, static_cast<int>(static_cast<long long>(height) * kHeadDots / width));
    std::vector<float> scaled(static_cast<std::size_t>(kHeadDots) * newHeight);
    for (int y = 0; y < newHeight; ++y) {
      const int y0 = static_cast<int>(static_cast<long long>(y) * height / newHeight);
      const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long long>(y + 1) * height / newHeight));
      for (int x = 0; x < kHeadDots; ++x) {
        // Each box ends where the next begins, so no source column is skipped or counted twice. At
        // width 1000, x = 0 covers column 0 and x = 1 covers columns 1 and 2. The x0 + 1 minimum
        // keeps a box from being empty, which would divide by zero below.
        const int x0 = static_cast<int>(static_cast<long long>(x) * width / kHeadDots);
        const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long long>(x + 1) * width / kHeadDots));
        double sum = 0;
        for (int sy = y0; sy < y1; ++sy)
          for (int sx = x0; sx < x1; ++sx) sum += level[static_cast<std::size_t>(sy) * width + sx];
        scaled[static_cast<std::size_t>(y) * kHeadDots + x] =
            static_cast<float>(sum / ((y1 - y0) * (x1 - x0)));
      }
    }
    level = std::move(scaled);
    width = kHeadDots;
    height = newHeight;
  }
  picture->width = width;
  picture->height = height;
  // RowBytes() depends on `width`, so the size has to be stored before this line. Bits start white
  // and the loop sets just the black ones.
  picture->bits.assign(static_cast<std::size_t>(picture->RowBytes()) * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // When dithering, this value already includes error passed on by earlier pixels, so the scan
      // must run left to right and top to bottom.
      const float v = level[static_cast<std::size_t>(y) * width + x];
      const bool black = v < 128;
      if (black) picture->bits[static_cast<std::size_t>(y) * picture->RowBytes() + x / 8] |= 0x80 >> (x % 8);
      if (shading == Shading::Dither) {
        // The error is what the chosen colour got wrong. A level of 100 turns black and leaves
        // +100, of which the right neighbour receives 43.75 and so leans towards white.
        const float e = v - (black ? 0.0f : 255.0f);
        // Shares that would land outside the picture are dropped. Without the check on x they
        // would wrap into a neighbouring row.
        auto spread = [&](int dx, int dy, float share) {
          if (x + dx < 0 || x + dx >= width || y + dy >= height) return;
          level[static_cast<std::size_t>(y + dy) * width + x + dx] += e * share;
        };
        // The four shares add up to 16/16 and go to pixels the scan has yet to reach.
        spread(1, 0, 7 / 16.0f);
        spread(-1, 1, 3 / 16.0f);
        spread(0, 1, 5 / 16.0f);
        spread(1, 1, 1 / 16.0f);
      }
    }
  }
  return true;
}

bool WritePng(const std::string& path, const MonoPicture& picture) {
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(picture.width) * picture.height);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      grey[static_cast<std::size_t>(y) * picture.width + x] = picture.IsBlack(x, y) ? 0 : 255;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(picture.width);
  png.height = static_cast<png_uint_32>(picture.height);
  png.format = PNG_FORMAT_GRAY;
  // A row stride of 0 tells libpng that rows follow each other without padding, as they do in
  // `grey`.
  return png_image_write_to_file(&png, path.c_str(), 0, grey.data(), 0, nullptr) != 0;
}

std::string RunLengthCode(const std::uint8_t* data, std::size_t size) {
  // b < 0x80: b + 1 literals; b ≥ 0x80: the next byte 257 − b times (2 … 129).
  return Runs(
      data, size, 129, [](std::size_t n) { return 257 - n; }, [](std::size_t n) { return n - 1; });
}

// The limit is 128 here and not 129, because a run of 129 would give 257 - 129 = 0x80, which
// PackBits reserves as a no-op.
std::string PackBits(const std::uint8_t* data, std::size_t size) {
  // 0 … 127: n + 1 literals; −1 … −127: the next byte 1 − n times (2 … 128).
  return Runs(
      data, size, 128, [](std::size_t n) { return 257 - n; }, [](std::size_t n) { return n - 1; });
}

// Returns an empty string when the rows are equal; HpglJob relies on that to notice a repeated
// row.
std::string DeltaRow(const std::uint8_t* row, const std::uint8_t* seed, std::size_t size) {
  std::string out;
  std::size_t k = 0, from = 0;  // from: the byte after the last replacement
  while (k < size) {
    if (row[k] == seed[k]) {
      ++k;
      continue;
    }
    // At most 8 bytes per command, because count - 1 has to fit the top three bits. A longer
    // change continues in another command with offset 0.
    std::size_t end = k;
    while (end < size && end - k < 8 && row[end] != seed[end]) ++end;
    std::size_t offset = k - from;
    const std::size_t count = end - k;
    // The low five bits hold offsets up to 30; 31 announces further offset bytes. Two changed
    // bytes at position 40 give (1 << 5) | 31 = 0x3F, then 40 - 31 = 9.
    out.push_back(static_cast<char>(((count - 1) << 5) | std::min<std::size_t>(offset, 31)));
    if (offset >= 31) {
      offset -= 31;
      // A byte of 255 means that another follows, so the sequence must end with a smaller one,
      // even if it is 0. An offset of exactly 31 therefore still writes a 0 byte.
      while (offset >= 255) {
        out.push_back('\xFF');
        offset -= 255;
      }
      out.push_back(static_cast<char>(offset));
    }
    out.append(reinterpret_cast<const char*>(row + k), count);
    k = from = end;
  }
  return out;
}

std::string RasterJob(const MonoPicture& picture) {
  std::string job;
  // HeadRow returns 72 bytes, but a band carries just the bytes the picture's width needs: 13 per
  // row for 100 dots.
  const int bytes = std::min(picture.RowBytes(), kHeadDots / 8);
  const int dots = std::min(picture.width, kHeadDots);
  // The row count is sent as one byte, hence 255 rows at most: 700 rows become bands of 255, 255
  // and 190.
  for (int top = 0; top < picture.height; top += 255) {
    const int rows = std::min(255, picture.height - top);
    std::vector<std::uint8_t> band;
    for (int y = top; y < top + rows; ++y) {
      const std::vector<std::uint8_t> row = HeadRow(picture, y);
      band.insert(band.end(), row.begin(), row.begin() + bytes);
    }
    job += "\x1B.";
    job.push_back('\x01');
    job += "\x14\x14";
    job.push_back(static_cast<char>(rows));
    Put16(job, static_cast<unsigned>(dots));
    // The band is coded as one stream, so a run may cross from one row into the next.
    job += RunLengthCode(band.data(), band.size());
  }
  return job + "\x1B@";
}

std::string BmpFile(const MonoPicture& picture) {
  const int width = std::min(picture.width, kHeadDots);
  // BMP rows are padded to a multiple of 4 bytes: 100 dots need 13 bytes and take 16.
  const int pitch = (width + 31) / 32 * 4;
  std::string pixels;
  for (int y = picture.height - 1; y >= 0; --y) {
    const std::vector<std::uint8_t> row = HeadRow(picture, y);
    std::string line(static_cast<std::size_t>(pitch), '\xFF');
    // Inverted because colour 0 in the table below is black, while a set bit means black in the
    // picture.
    for (int k = 0; k < (width + 7) / 8; ++k) line[k] = static_cast<char>(~row[k]);
    pixels += line;
  }
  std::string file = "BM";
  // The file header, info header and two-entry colour table precede the pixels.
  const std::uint32_t offset = 14 + 40 + 8;
  Put32(file, offset + static_cast<std::uint32_t>(pixels.size()));
  Put32(file, 0);
  Put32(file, offset);
  Put32(file, 40);
  Put32(file, static_cast<std::uint32_t>(width));
  Put32(file, static_cast<std::uint32_t>(picture.height));
  Put16(file, 1);
  Put16(file, 1);
  Put32(file, 0);
  Put32(file, static_cast<std::uint32_t>(pixels.size()));
  Put32(file, 2835);
  Put32(file, 2835);
  Put32(file, 2);
  Put32(file, 2);
  // The explicit length is needed: the literal begins with NULs and would otherwise be read as an
  // empty string.
  file += std::string("\0\0\0\0\xFF\xFF\xFF\0", 8);
  return file + pixels;
}

// Drops "BM" and the low byte of the file size. Three bytes replace three, so the BMP's offsets
// still hold when counted from the frame's start.
std::string KeyImageFrame(const MonoPicture& picture) { return "\x1B\x1B*" + BmpFile(picture).substr(3); }

}  // namespace picture

namespace picture {

namespace {

// The first transfer also sets the method, which then stays in force: 72 bytes with method 0 start
// with ESC *b0m72W, later ones with ESC *b72W.
std::string Transfer(int method, bool first, const std::string& data) {
  const std::string count = std::to_string(data.size());
  if (first) return "\x1B*b" + std::to_string(method) + "m" + count + "W" + data;
  return "\x1B*b" + count + "W" + data;
}

// One method-5 block: type, 16-bit count (high byte first), data.
std::string Block(int type, std::size_t count, const std::string& data = {}) {
  // For types 0 and 2 the count is the length of `data`; for types 4 and 5 it is a number of rows
  // and no data follows.
  std::string block(1, static_cast<char>(type));
  block.push_back(static_cast<char>((count >> 8) & 0xFF));
  block.push_back(static_cast<char>(count & 0xFF));
  return block + data;
}

}  // namespace

std::string HpglJob(const MonoPicture& picture, int method) {
  if (method != 0 && method != 2 && method != 3 && method != 5) return {};
  // Reading starts 2 bytes after ESC % 0 B; "IN;" fills them.
  std::string job = "\x1B%0BIN;";
  const std::size_t bytes = kHeadDots / 8;
  std::vector<std::uint8_t> previous(bytes, 0);
  if (method == 5) {
    // 1 = black; white rows and repeated rows become blocks of their own.
    std::string blocks;
    // Rows counted but not yet written. At most one of the two is above zero, so the order inside
    // flushRuns does not matter.
    int blank = 0, repeats = 0;
    auto flushRuns = [&] {
      // The count field has 16 bits, so 70000 blank rows become blocks of 65535 and 4465.
      for (; blank > 0; blank -= std::min(blank, 0xFFFF)) blocks += Block(4, std::min(blank, 0xFFFF));
      for (; repeats > 0; repeats -= std::min(repeats, 0xFFFF)) blocks += Block(5, std::min(repeats, 0xFFFF));
    };
    bool previousWhite = true;
    for (int y = 0; y < picture.height; ++y) {
      const std::vector<std::uint8_t> row = HeadRow(picture, y);
      const bool white = std::all_of(row.begin(), row.end(), [](std::uint8_t b) { return b == 0; });
      if (white) {
        // Pending repeats belong above this white row and must be written before it is counted.
        if (repeats > 0) flushRuns();
        ++blank;
      } else if (!previousWhite && row == previous) {
        ++repeats;  // the row after a data block, repeated
      } else {
        flushRuns();
        const std::string packed = PackBits(row.data(), bytes);
        // Incompressible rows go out raw: 72 bytes without a run pack to 73.
        blocks += packed.size() < bytes ? Block(2, packed.size(), packed)
                                        : Block(0, bytes, std::string(row.begin(), row.end()));
      }
      previous = row;
      previousWhite = white;
      if (blocks.size() > 4000) {
        // A white row may still be pending, having just pushed out the repeats before it; it
        // belongs to this transfer.
        flushRuns();
        job += Transfer(5, true, blocks);
        blocks.clear();
        previousWhite = true;  // a new transfer starts with a white row buffer
      }
    }
    flushRuns();
    if (!blocks.empty()) job += Transfer(5, true, blocks);
    return job + "\x1B*rC;";
  }
  // Methods 0, 2 and 3 take their bytes as the page holds them: 1 = white.
  std::vector<std::uint8_t> seed(bytes, 0xFF);
  for (int y = 0; y < picture.height; ++y) {
    std::vector<std::uint8_t> row = HeadRow(picture, y);
    for (std::uint8_t& b : row) b = static_cast<std::uint8_t>(~b);
    std::string data;
    if (method == 0) {
      data.assign(row.begin(), row.end());
    } else if (method == 2) {
      data = PackBits(row.data(), bytes);
      // The count of a method-2 transfer is the decoded row's length.
      job += "\x1B*b" + (y == 0 ? std::string("2m") : std::string()) + std::to_string(bytes) + "W" + data;
      seed = row;
      continue;
    } else {
      // The first row replaces every byte, so that it is never empty.
      std::vector<std::uint8_t> against = seed;
      // The inverted seed differs in every byte, so DeltaRow writes nine commands of 8 bytes, 81
      // bytes in total.
      if (y == 0)
        for (std::size_t k = 0; k < bytes; ++k) against[k] = static_cast<std::uint8_t>(~row[k]);
      data = DeltaRow(row.data(), against.data(), bytes);
      // A row like the last one still replaces its first byte: an empty
      // transfer would print the row at drawRow, which the first transfer
      // left one row further down.
      if (data.empty()) data = std::string(1, '\0') + static_cast<char>(row[0]);
    }
    job += Transfer(method, y == 0, data);
    seed = row;
  }
  return job + "\x1B*rC;";
}

}  // namespace picture
