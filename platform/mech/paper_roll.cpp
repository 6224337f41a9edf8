#include "platform/mech/paper_roll.h"

#include <png.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace ce::mech {
namespace {

// Thermal paper darkens with the energy put into a dot and saturates: the
// shortest full-speed burn (250 µs) already gives a deep black.
constexpr double kDarkeningNs = 80'000.0;

}  // namespace

const char* CutVariantName(CutVariant variant) {
  switch (variant) {
    case CutVariant::Full:
      return "full-cut";
    case CutVariant::Partial:
      return "partial-cut";
    case CutVariant::Uncut:
      return "uncut";
  }
  return "uncut";
}

std::uint8_t DotGrey(std::uint64_t burnNs) {
  double darkness = 1.0 - std::exp(-double(burnNs) / kDarkeningNs);
  return std::uint8_t(std::lround(255.0 * (1.0 - darkness)));
}

PaperRoll::PaperRoll(std::string folder) : folder_(std::move(folder)) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  for (auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 7 && name[6] == '-' && std::all_of(name.begin(), name.begin() + 6, ::isdigit)) {
      unsigned number = unsigned(std::stoul(name.substr(0, 6)));
      if (number >= nextNumber_) nextNumber_ = number + 1;
    }
  }
  openJournal();
}

PaperRoll::~PaperRoll() {
  if (journal_ >= 0) close(journal_);
}

void PaperRoll::openJournal() {
  std::string path = folder_ + "/.roll.journal";
  journal_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (journal_ < 0) {
    lastError_ = "cannot open " + path + ": " + std::strerror(errno);
    return;
  }
  if (flock(journal_, LOCK_EX | LOCK_NB) != 0) {
    lastError_ = "the paper in " + folder_ + " is in use by another device";
    close(journal_);
    journal_ = -1;
    return;
  }
  off_t size = lseek(journal_, 0, SEEK_END);
  if (size <= 0) return;
  std::size_t whole = std::size_t(size) / kDotsPerLine * kDotsPerLine;
  rows_.resize(whole);
  if (pread(journal_, rows_.data(), whole, 0) != ssize_t(whole)) rows_.clear();
  if (ftruncate(journal_, off_t(rows_.size())) != 0) rows_.clear();
  lseek(journal_, 0, SEEK_END);
}

void PaperRoll::emptyJournal() {
  if (journal_ >= 0 && ftruncate(journal_, 0) == 0) lseek(journal_, 0, SEEK_SET);
}

void PaperRoll::burnLine(const std::uint8_t* dots, std::uint64_t burnNs) {
  std::uint8_t grey = DotGrey(burnNs);
  std::size_t at = rows_.size();
  rows_.resize(at + kDotsPerLine, 255);
  for (unsigned x = 0; x < kDotsPerLine; ++x) {
    if (dots[x / 8] & (0x80 >> (x % 8))) rows_[at + x] = grey;
  }
  ++linesBurned_;
  if (journal_ >= 0) (void)!write(journal_, rows_.data() + at, kDotsPerLine);
}

bool PaperRoll::writePng(const std::string& path) {
  std::string temp = folder_ + "/." + std::filesystem::path(path).filename().string() + ".tmp";
  FILE* file = std::fopen(temp.c_str(), "wb");
  if (!file) {
    lastError_ = "cannot create " + temp + ": " + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool ok = png && info;
  if (ok && setjmp(png_jmpbuf(png))) {
    ok = false;
  } else if (ok) {
    png_init_io(png, file);
    png_uint_32 height = png_uint_32(rowsOnRoll());
    png_set_IHDR(png, info, kDotsPerLine, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Paper rows are mostly white and repeat the row above (a glyph's
    // strokes, the blank lines between texts): the "up" filter makes them
    // runs of zeros, which run-length matching packs as well as a full
    // search at a fraction of its time. The piece is written in the cutter's
    // event, on the way of every receipt.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, rows_.data() + std::size_t(y) * kDotsPerLine);
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // No fsync: the rename below makes the piece appear whole, and a device
  // that is killed leaves it in the host's cache; only a crash of the host
  // itself could lose it. An fsync cost 5-60 ms per receipt on a busy host.
  ok = ok && std::fflush(file) == 0;
  ok = (std::fclose(file) == 0) && ok;
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    if (lastError_.empty()) lastError_ = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(temp.c_str());
  }
  return ok;
}

std::string PaperRoll::cut(CutVariant variant) {
  if (rows_.empty()) return "";
  char name[64];
  std::snprintf(name, sizeof name, "%06u-%s.png", nextNumber_, CutVariantName(variant));
  std::string path = folder_ + "/" + name;
  lastError_.clear();
  if (!writePng(path)) return "";
  ++nextNumber_;
  ++piecesWritten_;
  lastPiece_ = path;
  rows_.clear();
  emptyJournal();
  std::remove((folder_ + "/roll.png").c_str());
  return path;
}

std::string PaperRoll::writeRoll() {
  if (rows_.empty()) return "";
  std::string path = folder_ + "/roll.png";
  lastError_.clear();
  return writePng(path) ? path : "";
}

std::string PaperRoll::finish() {
  std::string path = cut(CutVariant::Uncut);
  if (rows_.empty()) std::remove((folder_ + "/roll.png").c_str());
  return path;
}

bool ReadPaperPng(const std::string& path, unsigned& width, unsigned& height,
                  std::vector<std::uint8_t>& pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_GRAY;
  pixels.assign(PNG_IMAGE_SIZE(image), 0);
  bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  width = image.width;
  height = image.height;
  png_image_free(&image);
  return ok;
}

}  // namespace ce::mech
