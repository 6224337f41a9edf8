// The faces the GDI knows: the system fonts of the device ("\Windows",
// "\Windows\Fonts"), the files a program added, and the substitution table
// that maps faces the device lacks onto families it has.
//
// All FreeType calls and the font caches are serialised by FontLock().
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/ce_types.h"

namespace ce::gdi {

std::recursive_mutex& FontLock();
FT_Library FontLibrary();

// An open font file. FreeType reads the tables and glyphs it needs from it
// when it needs them, so a catalog of megabytes of system fonts costs a few
// kilobytes of reads; a file replaced meanwhile is read as it was opened, and
// one cut short gives FreeType's read errors, not a fault.
struct FontFile {
  FontFile() = default;
  ~FontFile();
  FontFile(const FontFile&) = delete;
  FontFile& operator=(const FontFile&) = delete;
  // Opens `hostPath`; nullptr when it cannot be read.
  static std::shared_ptr<const FontFile> Open(const std::string& hostPath);
  int fd = -1;
  unsigned long size = 0;
};

// One face of a font file, open in FreeType for the life of the object.
class FontFace {
 public:
  // Opens face `index` of the font file; nullptr when FreeType cannot
  // read it.
  static std::shared_ptr<FontFace> Open(std::shared_ptr<const FontFile> file, int index,
                                        std::u16string devicePath);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  FT_Face Face() const { return face_; }
  int FaceCount() const { return static_cast<int>(face_->num_faces); }
  const std::u16string& Family() const { return family_; }
  const std::u16string& DevicePath() const { return devicePath_; }
  bool Bold() const { return bold_; }
  bool Italic() const { return italic_; }
  bool FixedPitch() const { return fixedPitch_; }
  // FF_ROMAN, FF_SWISS, FF_MODERN, … from the face's classification.
  BYTE FamilyKind() const { return familyKind_; }
  LONG Weight() const { return weight_; }

 private:
  FontFace() = default;
  std::shared_ptr<const FontFile> file_;
  FT_StreamRec stream_{};  // this face's reads of the file
  FT_Face face_ = nullptr;
  std::u16string family_;
  std::u16string devicePath_;
  bool bold_ = false;
  bool italic_ = false;
  bool fixedPitch_ = false;
  BYTE familyKind_ = 0;
  LONG weight_ = 400;
};

// The face chosen for a request, with what has to be made synthetically.
struct FaceChoice {
  std::shared_ptr<FontFace> face;
  bool syntheticBold = false;
  bool syntheticItalic = false;
};

class FontCatalog {
 public:
  // The catalog of the current device root (rebuilt when the root changes).
  // Call under FontLock().
  static FontCatalog& Current();

  // The face for a family name (matched without regard to case): the family
  // itself, else its substitute, else the fallback for the pitch and family
  // bits. Empty only when the device has no fonts at all.
  FaceChoice Match(std::u16string_view faceName, bool bold, bool italic, BYTE pitchAndFamily);

  // Reads a font file (device path); returns the number of faces added.
  int Add(std::u16string_view devicePath);
  bool Remove(std::u16string_view devicePath);

  // Every face, system fonts first, then the added ones in order of adding.
  std::vector<std::shared_ptr<FontFace>> Faces() const;
  // The substitution table as read from the registry (folded face → family).
  const std::map<std::u16string, std::u16string>& Substitutes() const { return substitutes_; }
  // Counts changes of the faces (added or removed files).
  unsigned Generation() const { return generation_; }

 private:
  FontCatalog();
  void LoadSystemFonts();
  void LoadSubstitutes();
  std::vector<std::shared_ptr<FontFace>> ReadFile(const std::string& hostPath, std::u16string devicePath);
  std::vector<std::shared_ptr<FontFace>> FamilyFaces(std::u16string_view family) const;

  std::vector<std::shared_ptr<FontFace>> system_;
  std::vector<std::shared_ptr<FontFace>> added_;
  std::map<std::u16string, std::u16string> substitutes_;
  unsigned generation_ = 0;
};

// The registry key of the substitution table (under HKEY_LOCAL_MACHINE) and
// its defaults: each is written when its value is missing (so that a device
// root made before a default was added gets it too); a value in the registry
// wins over the default.
inline constexpr const char16_t* kFontSubstitutesKey = u"System\\GDI\\FontSubstitutes";
struct FontSubstitute {
  const char16_t* face;
  const char16_t* family;
};
inline constexpr FontSubstitute kDefaultFontSubstitutes[] = {
    {u"Tahoma", u"DejaVu Sans"},
    {u"System", u"DejaVu Sans"},
    {u"MS Sans Serif", u"DejaVu Sans"},
    {u"Arial", u"Liberation Sans"},
    {u"Times New Roman", u"Liberation Serif"},
    {u"Courier New", u"Liberation Mono"},
    {u"Courier", u"Liberation Mono"},
    {u"My Courier New", u"Liberation Mono"},
    {u"Impact", u"DejaVu Sans Condensed"},
    // The printer's barcode faces, drawn by the project's own fonts.
    {u"EanBwrP36Tt", u"Ploven EAN"},
    {u"C39HrP36DlTt", u"Ploven Code 39"},
    {u"PrecisionID C128 14 DEMO", u"Ploven Code 128"},
};

// Case folding for face names.
std::u16string FoldFaceName(std::u16string_view name);

}  // namespace ce::gdi
