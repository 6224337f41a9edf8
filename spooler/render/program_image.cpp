/*
 * Replaces the spooler program on flash with one received in a signed frame.
 * InstallProgramImageFrame reads the public key from the registry afresh for each frame, checks
 * the signature, writes the image to a temporary file and then swaps files by renaming. Flash is
 * untouched until the signature has verified, and the running program keeps its name until the
 * copy is complete.
 */
#include "spooler/render/program_image.h"

#include <sodium.h>

#include <cstdio>

#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "spooler/base/event_log.h"
#include "spooler/base/shared_state.h"
#include "spooler/base/status_display.h"
#include "spooler/spool/spool_store.h"

namespace spooler {

namespace {

constexpr char kNewImagePath[] = "\\ResidentFlash\\KSpooler.new";
constexpr char16_t kNewImagePathW[] = u"\\ResidentFlash\\KSpooler.new";
constexpr char16_t kProgramPath[] = u"\\ResidentFlash\\KSpooler.exe";
constexpr char16_t kPreviousProgramPath[] = u"\\ResidentFlash\\KSpooler.ex_";

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Writes the image to the temporary file; false (and no file) unless all
// of it reached the flash.
bool WriteNewImage(const std::uint8_t* image, std::size_t size) {
  std::FILE* file = ce::fopen(kNewImagePath, "w+b");
  if (file == nullptr) return false;
  const bool written = std::fwrite(image, 1, size, file) == size;
  // fclose flushes the last buffered bytes and can fail by itself, so its result counts too. The
  // file is closed even after a short write, before it is deleted.
  const bool closed = std::fclose(file) == 0;
  if (written && closed) return true;
  ce::DeleteFileW(kNewImagePathW);
  return false;
}

}  // namespace

std::optional<ImageKey> ProgramImageKey() {
  ce::HKEY key = nullptr;
  if (ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, kImageKeyRegistryKey, 0, ce::KEY_READ, &key) !=
      static_cast<ce::LONG>(ce::ERROR_SUCCESS)) {
    return std::nullopt;
  }
  ce::BYTE value[256] = {};
  ce::DWORD type = 0, size = sizeof value;
  // A value longer than the 256-byte buffer makes the query fail, and so counts as no key.
  const ce::LONG rc = ce::RegQueryValueExW(key, kImageKeyValue, nullptr, &type, value, &size);
  ce::RegCloseKey(key);
  if (rc != static_cast<ce::LONG>(ce::ERROR_SUCCESS)) return std::nullopt;

  ImageKey result{};
  if (type == ce::REG_BINARY && size == kImageKeySize) {
    std::copy(value, value + kImageKeySize, result.begin());
    return result;
  }
  if (type != ce::REG_SZ) return std::nullopt;
  const auto* text = reinterpret_cast<const char16_t*>(value);
  // A registry string may be stored without its terminator, so the stored size bounds the scan as
  // well.
  const std::size_t units = size / sizeof(char16_t);
  std::size_t digits = 0;
  while (digits < units && text[digits] != 0) ++digits;
  if (digits != 2 * kImageKeySize) return std::nullopt;
  for (std::size_t k = 0; k < kImageKeySize; ++k) {
    const int high = HexDigit(text[2 * k]), low = HexDigit(text[2 * k + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example "A7" gives 10 * 16 + 7 = 167.
    result[k] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return result;
}

bool IsAuthenticImage(const std::uint8_t* frame, std::size_t size, const ImageKey& key) {
  // At least one image byte must follow the 66 bytes of prefix and signature; this also keeps the
  // subtraction below from wrapping. sodium_init returns 1 when already initialised, so only a
  // negative result is a failure.
  if (size <= kImageOffset || sodium_init() < 0) return false;
  return crypto_sign_verify_detached(frame + 2, frame + kImageOffset, size - kImageOffset, key.data()) == 0;
}

ImageResult InstallProgramImageFrame(const std::uint8_t* frame, std::size_t size) {
  const std::optional<ImageKey> key = ProgramImageKey();
  if (!key) {
    WriteLog("ERR ", "Program image refused: no ProgramImageKey set");
    return ImageResult::Refused;
  }
  if (!IsAuthenticImage(frame, size, *key)) {
    WriteLog("ERR ", "Program image refused: bad signature");
    return ImageResult::Refused;
  }
  if (!WriteNewImage(frame + kImageOffset, size - kImageOffset)) {
    WriteLog("ERR ", "Program image not written: the running program stays");
    return ImageResult::NotWritten;
  }
  // MoveFileW does not replace an existing file, so the older backup must go before the program
  // can take its name.
  ce::DeleteFileW(kPreviousProgramPath);
  ce::MoveFileW(kProgramPath, kPreviousProgramPath);
  if (!ce::MoveFileW(kNewImagePathW, kProgramPath)) {
    // Gives the old program its name back, so that the device still has one to start.
    ce::MoveFileW(kPreviousProgramPath, kProgramPath);
    ce::DeleteFileW(kNewImagePathW);
    WriteLog("ERR ", "Program image not installed: the running program stays");
    return ImageResult::NotWritten;
  }
  ShowStatusLine(u"ПЕРЕГРУЗКА!");
  ClearSpoolIn();
  SendCloseToMainWindow();
  return ImageResult::Installed;
}

}  // namespace spooler
