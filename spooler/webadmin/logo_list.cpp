/*
 * Searches the logo folder and turns logo numbers into file paths. ScanLogoFiles refills and sorts
 * the shared list that LogoFilePath indexes, so a path is only as current as the last scan;
 * CountLogoFiles runs the same search but leaves the list alone.
 */
#include "spooler/webadmin/logo_list.h"

#include <algorithm>
#include <cstring>

#include "platform/base/text_codec.h"
#include "platform/fs/fs.h"

namespace spooler {

namespace {

constexpr char16_t kLogoPattern[] = u"\\ResidentFlash\\WWW\\LOGOs\\LOGO*.bmp";
constexpr char16_t kLogoFolder[] = u"\\ResidentFlash\\WWW\\LOGOs\\";
constexpr char16_t kBlankLogo[] = u"\\ResidentFlash\\WWW\\LOGOs\\blank.bmp";

// Calls `each` with every file the search finds, until it returns false or
// 128 files were seen; returns how many were seen.
template <typename Each>
int ForEachLogoFile(Each each) {
  ce::WIN32_FIND_DATAW found{};
  const ce::HANDLE search = ce::FindFirstFileW(kLogoPattern, &found);
  // A failed search returns before the close, as there is no handle to close.
  if (search == ce::INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  do {
    each(found);
  } while (++count < kMaxLogoFiles && ce::FindNextFileW(search, &found));
  ce::FindClose(search);
  return count;
}

}  // namespace

int ScanLogoFiles() {
  // Only the count is reset; slots at or beyond it may hold names of an earlier scan.
  shared.nLogoCount = 0;
  ForEachLogoFile([](const ce::WIN32_FIND_DATAW& found) {
    const std::string name = ce::text::Cp1251FromWide(found.cFileName);
    char* slot = shared.LogoList[shared.nLogoCount++];
    const std::size_t n = std::min<std::size_t>(name.size(), sizeof shared.LogoList[0] - 1);
    std::memcpy(slot, name.data(), n);
    slot[n] = '\0';
  });
  // Neighbours are swapped until a pass swaps none (byte order).
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int k = 0; k + 1 < shared.nLogoCount; ++k) {
      // Strictly greater: names that became equal when cut must not be swapped, or the passes
      // would never end.
      if (std::strcmp(shared.LogoList[k], shared.LogoList[k + 1]) > 0) {
        std::swap(shared.LogoList[k], shared.LogoList[k + 1]);
        swapped = true;
      }
    }
  }
  return shared.nLogoCount;
}

int CountLogoFiles() {
  return ForEachLogoFile([](const ce::WIN32_FIND_DATAW&) {});
}

std::u16string LogoFilePath(int number) {
  if (number < 2) return kBlankLogo;
  std::u16string path = kLogoFolder;
  // With three names, number 4 takes entry 2 and number 5 adds no name.
  if (number - 2 < shared.nLogoCount) path += ce::text::WideFromCp1251(shared.LogoList[number - 2]);
  return path;
}

}  // namespace spooler
