/*
 * Finds the device's fonts, opens them through FreeType and picks a face for a requested name and
 * style. The catalogue is filled from the system font folders and then from the registry's
 * substitute table; programs add and remove fonts of their own later. Faces from one file share
 * its descriptor and read through it on demand. The generation number changes with the set of
 * fonts, so that a result kept from an earlier set can be recognised. The catalogue methods change
 * shared state without taking FontLock themselves, so their callers must keep them from
 * overlapping.
 */
#include "platform/gdi/font_catalog.h"

#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <optional>

#include "platform/fs/fs.h"
#include "platform/gdi/gdi_text.h"
#include "platform/kernel/device_path.h"
#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

namespace ce::gdi {

// Recursive, because the FontFace destructor takes it and may run on a thread that already holds
// it.
std::recursive_mutex& FontLock() {
  static std::recursive_mutex mutex;
  return mutex;
}

// A failed start is remembered as nullptr and not tried again; FontFace::Open then refuses every
// font.
FT_Library FontLibrary() {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return library;
}

std::u16string FoldFaceName(std::u16string_view name) {
  std::u16string folded;
  folded.reserve(name.size());
  for (char16_t c : name) folded.push_back(host::FoldCase(c));
  return folded;
}

namespace {

// The family name the device's GDI matches: the font's legacy family name
// (name 1, as Windows reads it), not the typographic one FreeType prefers,
// so that "DejaVu Sans Condensed" stays a family of its own.
std::u16string LegacyFamilyName(FT_Face face) {
  // Holds the best name so far, which may also be a Microsoft name in another language. A US
  // English Microsoft name ends the search at once.
  std::u16string mac;
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != TT_NAME_ID_FONT_FAMILY) continue;
    if (name.platform_id == TT_PLATFORM_MICROSOFT &&
        (name.encoding_id == TT_MS_ID_UNICODE_CS || name.encoding_id == TT_MS_ID_SYMBOL_CS)) {
      std::u16string text;
      // Microsoft names are UTF-16 with the high byte first: bytes 0x00 0x41 give 'A'. An odd last
      // byte is dropped.
      for (FT_UInt k = 0; k + 1 < name.string_len; k += 2) {
        text.push_back(static_cast<char16_t>((name.string[k] << 8) | name.string[k + 1]));
      }
      if (name.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES || mac.empty()) {
        if (name.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES) return text;
        mac = text;
      }
    } else if (name.platform_id == TT_PLATFORM_MACINTOSH && mac.empty()) {
      for (FT_UInt k = 0; k < name.string_len; ++k) mac.push_back(static_cast<char16_t>(name.string[k]));
    }
  }
  if (!mac.empty()) return mac;
  std::u16string fallback;
  for (const char* p = face->family_name; p != nullptr && *p != '\0'; ++p) {
    fallback.push_back(static_cast<unsigned char>(*p));
  }
  return fallback;
}

// Fixed width decides first, then the class in the high byte of sFamilyClass (0x0805 gives 8,
// FF_SWISS), and the Panose serif style only when the class settles nothing.
BYTE FamilyKindOf(FT_Face face) {
  if (FT_IS_FIXED_WIDTH(face)) return FF_MODERN;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 == nullptr) return FF_DONTCARE;
  switch (os2->sFamilyClass >> 8) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 7:
      return FF_ROMAN;
    case 8:
      return FF_SWISS;
    case 10:
      return FF_SCRIPT;
    case 9:
    case 12:
      return FF_DECORATIVE;
    default:
      break;
  }
  // Panose serif style: 11 and above are the sans-serif styles.
  const BYTE serif = os2->panose[1];
  if (serif >= 11 && serif <= 13) return FF_SWISS;
  if (serif >= 2 && serif <= 10) return FF_ROMAN;
  return FF_DONTCARE;
}

bool IsFontFileName(const std::string& name) {
  std::string lower;
  for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  auto endsWith = [&](const char* suffix) {
    const std::size_t n = std::char_traits<char>::length(suffix);
    // The name must be longer than the suffix, so a file called just ".ttf" does not count.
    return lower.size() > n && lower.compare(lower.size() - n, n, suffix) == 0;
  };
  return endsWith(".ttf") || endsWith(".ttc") || endsWith(".otf");
}

}  // namespace

// Runs when the last face sharing the file lets go of it.
FontFile::~FontFile() {
  if (fd >= 0) ::close(fd);
}

std::shared_ptr<const FontFile> FontFile::Open(const std::string& hostPath) {
  auto file = std::make_shared<FontFile>();
  file->fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  // On failure the half-built object is dropped here, and its destructor closes a descriptor that
  // was opened.
  if (file->fd < 0 || ::fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
    return nullptr;
  }
  file->size = static_cast<unsigned long>(info.st_size);
  return file;
}

namespace {

// FreeType's read of a font file: `count` bytes at `offset`; a count of 0
// is a seek, answered 0 when it stays within the file.
unsigned long ReadFontFile(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                           unsigned long count) {
  const auto* file = static_cast<const FontFile*>(stream->descriptor.pointer);
  if (count == 0) return offset <= file->size ? 0 : 1;
  unsigned long done = 0;
  while (done < count) {
    // pread leaves the descriptor's own position alone, so faces sharing one file do not disturb
    // each other's reads.
    const ssize_t n = ::pread(file->fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // End of file or an error gives a short count, which FreeType takes as a failed read.
    if (n <= 0) break;
    done += static_cast<unsigned long>(n);
  }
  return done;
}

}  // namespace

std::shared_ptr<FontFace> FontFace::Open(std::shared_ptr<const FontFile> file, int index,
                                         std::u16string devicePath) {
  std::shared_ptr<FontFace> result(new FontFace());
  // The face keeps a share of the file because the stream holds only a raw pointer to it. FreeType
  // in turn keeps the address of stream_, so the object must stay where it is while the face is
  // open.
  result->file_ = std::move(file);
  result->stream_.size = result->file_->size;
  result->stream_.descriptor.pointer = const_cast<FontFile*>(result->file_.get());
  result->stream_.read = &ReadFontFile;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = &result->stream_;
  if (FontLibrary() == nullptr || FT_Open_Face(FontLibrary(), &args, index, &result->face_) != 0) {
    // Cleared so that the destructor does not close a face that was never opened.
    result->face_ = nullptr;
    return nullptr;
  }
  // Bitmap-only fonts are refused; the destructor closes the face that was just opened.
  if (!FT_IS_SCALABLE(result->face_)) return nullptr;
  // The result is ignored on purpose of keeping the font: one without a Unicode map stays usable
  // with the map it has.
  FT_Select_Charmap(result->face_, FT_ENCODING_UNICODE);
  result->family_ = LegacyFamilyName(result->face_);
  result->devicePath_ = std::move(devicePath);
  result->bold_ = (result->face_->style_flags & FT_STYLE_FLAG_BOLD) != 0;
  result->italic_ = (result->face_->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  result->fixedPitch_ = FT_IS_FIXED_WIDTH(result->face_);
  result->familyKind_ = FamilyKindOf(result->face_);
  if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(result->face_, FT_SFNT_OS2))) {
    // A weight class of 0 says nothing, so the bold flag decides between FW_BOLD and FW_NORMAL.
    result->weight_ = os2->usWeightClass != 0 ? os2->usWeightClass : (result->bold_ ? FW_BOLD : FW_NORMAL);
  } else {
    result->weight_ = result->bold_ ? FW_BOLD : FW_NORMAL;
  }
  return result;
}

FontFace::~FontFace() {
  if (face_ == nullptr) return;
  std::lock_guard lock(FontLock());
  // The members are destroyed after this body, so the stream and the file still exist while
  // FreeType closes the face.
  FT_Done_Face(face_);
}

FontCatalog& FontCatalog::Current() {
  static std::unique_ptr<FontCatalog> catalog;
  static unsigned rootGeneration = 0;
  static std::string root;
  // A change of device root builds a new catalogue, which drops the fonts programs added and ends
  // the life of the object returned earlier. References from Current must therefore not be kept
  // across such a change.
  if (catalog == nullptr || rootGeneration != host::DeviceRootGeneration() || root != host::DeviceRoot()) {
    rootGeneration = host::DeviceRootGeneration();
    root = host::DeviceRoot();
    // Counts on from the old catalogue, 4 becoming 5, so that a number noted before the rebuild
    // does not match after it.
    const unsigned generation = catalog != nullptr ? catalog->generation_ + 1 : 0;
    catalog.reset(new FontCatalog());
    catalog->generation_ = generation;
  }
  return *catalog;
}

FontCatalog::FontCatalog() {
  LoadSystemFonts();
  LoadSubstitutes();
}

std::vector<std::shared_ptr<FontFace>> FontCatalog::ReadFile(const std::string& hostPath,
                                                             std::u16string devicePath) {
  std::vector<std::shared_ptr<FontFace>> faces;
  const std::shared_ptr<const FontFile> file = FontFile::Open(hostPath);
  if (file == nullptr) return faces;
  auto first = FontFace::Open(file, 0, devicePath);
  if (first == nullptr) return faces;
  // The first face tells how many the file holds. The clamp keeps a damaged count from driving the
  // loop past 64, and a later face that fails to open is left out without losing the others.
  const int count = std::clamp(first->FaceCount(), 1, 64);
  faces.push_back(std::move(first));
  for (int i = 1; i < count; ++i) {
    if (auto face = FontFace::Open(file, i, devicePath)) faces.push_back(std::move(face));
  }
  return faces;
}

void FontCatalog::LoadSystemFonts() {
  std::vector<std::string> folders;
  for (const char16_t* folder : {u"\\Windows", u"\\Windows\\Fonts"}) {
    std::string hostPath;
    if (host::HostPathOf(std::u16string(folder), &hostPath) &&
        std::find(folders.begin(), folders.end(), hostPath) == folders.end()) {
      folders.push_back(hostPath);
    }
  }
  for (std::size_t f = 0; f < folders.size(); ++f) {
    std::error_code error;
    std::vector<std::filesystem::path> files;
    // With the error argument, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folders[f], error)) {
      if (entry.is_regular_file(error) && IsFontFileName(entry.path().filename().string())) {
        files.push_back(entry.path());
      }
    }
    // Directory order is not defined. Sorting makes the order of faces repeatable, and with it the
    // winner of a tie in Match and the face of last resort.
    std::sort(files.begin(), files.end());
    const std::u16string prefix = f == 0 ? u"\\Windows\\" : u"\\Windows\\Fonts\\";
    for (const auto& file : files) {
      std::u16string devicePath = prefix;
      for (char c : file.filename().string()) devicePath.push_back(static_cast<unsigned char>(c));
      for (auto& face : ReadFile(file.string(), devicePath)) system_.push_back(std::move(face));
    }
  }
}

void FontCatalog::LoadSubstitutes() {
  // Each default is written when its value is missing, so that it can be
  // seen and changed; a value already there is kept.
  HKEY key = nullptr;
  DWORD disposition = 0;
  // When the key cannot be created or opened with full access, read access is tried. If that fails
  // too, the built-in table is used without the registry.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kFontSubstitutesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      &disposition) != ERROR_SUCCESS &&
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFontSubstitutesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    key = nullptr;
  }
  if (key == nullptr) {
    for (const FontSubstitute& s : kDefaultFontSubstitutes) substitutes_[FoldFaceName(s.face)] = s.family;
    return;
  }
  {
    // The defaults a first boot lacks are written in one rewrite of the hive.
    std::optional<host::RegistryBatch> batch;
    for (const FontSubstitute& s : kDefaultFontSubstitutes) {
      DWORD type = 0, size = 0;
      if (RegQueryValueExW(key, s.face, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) continue;
      // Started only at the first missing value, so a complete key causes no rewrite. The batch
      // ends with this block, before the values are read back.
      if (!batch) batch.emplace();
      std::u16string family = s.family;
      RegSetValueExW(key, s.face, 0, REG_SZ, reinterpret_cast<const BYTE*>(family.c_str()),
                     static_cast<DWORD>((family.size() + 1) * sizeof(char16_t)));
    }
  }
  for (DWORD index = 0;; ++index) {
    char16_t name[256];
    char16_t data[256];
    // Both lengths are set anew on each turn, because the call overwrites them with the lengths it
    // found.
    DWORD nameLength = 256;
    DWORD size = sizeof(data);
    DWORD type = 0;
    if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
        ERROR_SUCCESS) {
      break;
    }
    if (type != REG_SZ || size < sizeof(char16_t)) continue;
    // The stored size may count terminators: 14 bytes give 7 characters, and the loop below strips
    // the trailing zero.
    std::u16string family(data, size / sizeof(char16_t));
    while (!family.empty() && family.back() == u'\0') family.pop_back();
    substitutes_[FoldFaceName(std::u16string_view(name, nameLength))] = family;
  }
  RegCloseKey(key);
}

std::vector<std::shared_ptr<FontFace>> FontCatalog::Faces() const {
  // The copy shares ownership, so the faces in it stay valid after Remove.
  std::vector<std::shared_ptr<FontFace>> all = system_;
  all.insert(all.end(), added_.begin(), added_.end());
  return all;
}

std::vector<std::shared_ptr<FontFace>> FontCatalog::FamilyFaces(std::u16string_view family) const {
  std::vector<std::shared_ptr<FontFace>> found;
  const std::u16string wanted = FoldFaceName(family);
  // Added fonts first: a program's own file wins over a system font of the
  // same family.
  for (const auto* list : {&added_, &system_}) {
    for (const auto& face : *list) {
      if (FoldFaceName(face->Family()) == wanted) found.push_back(face);
    }
  }
  return found;
}

// Tries the family itself, then its substitute, then a fallback by pitch and family, then the
// first face of all. The result has no face only when the catalogue is empty.
FaceChoice FontCatalog::Match(std::u16string_view faceName, bool bold, bool italic, BYTE pitchAndFamily) {
  std::vector<std::shared_ptr<FontFace>> faces;
  if (!faceName.empty()) {
    faces = FamilyFaces(faceName);
    if (faces.empty()) {
      // Substitution is a single step: the family found here is not looked up in the table again.
      auto it = substitutes_.find(FoldFaceName(faceName));
      if (it != substitutes_.end()) faces = FamilyFaces(it->second);
    }
  }
  if (faces.empty()) {
    // Nothing by that name: the face for the pitch and family asked for.
    const char16_t* fallback = u"Tahoma";
    // The low two bits are the pitch and the high four the family: 0x31 leads to Courier New, 0x12
    // to Times New Roman.
    if ((pitchAndFamily & 0x03) == FIXED_PITCH || (pitchAndFamily & 0xF0) == FF_MODERN) {
      fallback = u"Courier New";
    } else if ((pitchAndFamily & 0xF0) == FF_ROMAN) {
      fallback = u"Times New Roman";
    }
    // The fallback name serves as a key of the substitute table; if that yields no face, DejaVu
    // Sans is tried.
    auto it = substitutes_.find(FoldFaceName(fallback));
    if (it != substitutes_.end()) faces = FamilyFaces(it->second);
    if (faces.empty()) faces = FamilyFaces(u"DejaVu Sans");
  }
  if (faces.empty()) {
    faces = Faces();
    if (faces.empty()) return {};
    faces.resize(1);
  }
  // The style nearest to the one asked for: a missing bold is easier to make
  // than a missing slant is to hide.
  std::shared_ptr<FontFace> best;
  int bestScore = 1 << 30;
  for (const auto& face : faces) {
    // A wrong weight costs 2 and a wrong slant 1. Asked for bold italic with only a bold and an
    // italic face, bold scores 1 and italic 2, so bold is taken and slanted artificially.
    const int score = (face->Bold() != bold ? 2 : 0) + (face->Italic() != italic ? 1 : 0);
    // On a tie the earlier face stays, which favours added fonts, since FamilyFaces lists them
    // first.
    if (score < bestScore) {
      bestScore = score;
      best = face;
    }
  }
  FaceChoice choice;
  choice.face = best;
  // Only a missing style is marked for imitation; a face that is bolder or more slanted than asked
  // is used as it is.
  choice.syntheticBold = bold && !best->Bold();
  choice.syntheticItalic = italic && !best->Italic();
  return choice;
}

int FontCatalog::Add(std::u16string_view devicePath) {
  std::string hostPath;
  if (!host::HostPathOf(std::u16string(devicePath), &hostPath)) return 0;
  auto faces = ReadFile(hostPath, std::u16string(devicePath));
  if (faces.empty()) return 0;
  // The old faces of this path go only after the new ones have been read, so a failed load leaves
  // the earlier registration in place. Replacing a file raises the generation twice, here and
  // below.
  Remove(devicePath);
  const int count = static_cast<int>(faces.size());
  for (auto& face : faces) added_.push_back(std::move(face));
  ++generation_;
  return count;
}

bool FontCatalog::Remove(std::u16string_view devicePath) {
  const auto before = added_.size();
  // Drops every face of the file, so a collection goes as a whole. A face still held elsewhere
  // lives on until its last owner releases it.
  std::erase_if(added_, [&](const std::shared_ptr<FontFace>& face) {
    return host::EqualNoCase(face->DevicePath(), devicePath);
  });
  // An unknown path leaves the generation alone, so results kept by callers stay current.
  if (added_.size() == before) return false;
  ++generation_;
  return true;
}

}  // namespace ce::gdi
