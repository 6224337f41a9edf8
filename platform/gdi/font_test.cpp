/*
 * Exercises face choice, text metrics and drawing through the GDI and registry calls a program
 * would use, and looks inside a FontObject only to see which face was chosen. The fixture gives
 * each test its own temporary device root with the device's fonts copied in; a test that needs an
 * installed face adds it itself. Fonts go through a fixed order: create, select into a page, put
 * the old font back, delete. Drawn text is judged by pixel counts, bounding boxes and comparisons
 * between pages, not against stored pictures, so small changes in rasterising do not break the
 * tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/gdi/font_catalog.h"
#include "platform/gdi/font_instance.h"
#include "platform/gdi/font_object.h"
#include "platform/gdi/font_test_support.h"
#include "platform/gdi/gdi_object.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

namespace ce {
namespace {

using testing::DrawPiece;
using testing::Logical;
using testing::MonoPage;

class FontTest : public ::testing::Test {
 protected:
  // The fonts must be in place before the first font is made, because the catalog reads the system
  // fonts of the root.
  void SetUp() override { testing::CopyDeviceFonts(root); }

  // The face a font resolved to.
  static gdi::FaceChoice ChoiceOf(HFONT font) {
    // The copy shares ownership of the face, so it stays valid after the font is deleted. The
    // handle must name a usable font, since the results are dereferenced without a check.
    return gdi::ObjectAs<gdi::FontObject>(font)->Instance().Choice();
  }

  // Goes through a device context, so it sees the metrics of the logical font with its style
  // fields, not just those of the shared instance. The old font is selected again before the
  // deletion because a selected font must not be deleted.
  static TEXTMETRICW MetricsOf(const LOGFONTW& logical) {
    MonoPage page(8, 8);
    HFONT font = CreateFontIndirectW(&logical);
    EXPECT_NE(font, nullptr);
    HGDIOBJ old = SelectObject(page.Dc(), font);
    TEXTMETRICW m{};
    EXPECT_TRUE(GetTextMetricsW(page.Dc(), &m));
    SelectObject(page.Dc(), old);
    DeleteObject(font);
    return m;
  }

  testing::TempDeviceRoot root;
};

// Each row gives a request and the family it must resolve to, with the styles that have to be made
// synthetically. A row with a bold or italic request and both flags false shows that the family
// has a file for that style.
TEST_F(FontTest, FacesAreMatchedByFamilyThenSubstitutedThenByPitch) {
  struct Case {
    const char16_t* face;
    LONG weight;
    bool italic;
    BYTE pitch;
    const char16_t* family;
    bool syntheticBold, syntheticItalic;
  };
  const Case cases[] = {
      {u"Tahoma", 0, false, 0, u"DejaVu Sans", false, false},
      {u"TAHOMA", 700, false, 0, u"DejaVu Sans", false, false},  // the bold file, any case
      {u"Times New Roman", 0, true, 0, u"Liberation Serif", false, false},
      {u"Courier New", 0, false, 0, u"Liberation Mono", false, false},
      // Not yet installed: the substitute with the same glyphs.
      {u"My Courier New", 0, false, 0, u"Liberation Mono", false, false},
      // A family without an italic file is slanted.
      {u"Liberation Mono", 400, true, 0, u"Liberation Mono", false, true},
      // A family with only a bold file is that file for any weight.
      {u"Impact", 0, false, 0, u"DejaVu Sans Condensed", false, false},
      {u"No Such Face", 0, false, FIXED_PITCH, u"Liberation Mono", false, false},
      {u"No Such Face", 0, false, FF_ROMAN | VARIABLE_PITCH, u"Liberation Serif", false, false},
      {u"No Such Face", 0, false, 0, u"DejaVu Sans", false, false},
      {u"", 0, false, 0, u"DejaVu Sans", false, false},
  };
  for (const Case& c : cases) {
    // Narrows the name unit by unit for the failure message, which works because the names in the
    // table are ASCII.
    SCOPED_TRACE(std::string(c.face, c.face + std::char_traits<char16_t>::length(c.face)));
    LOGFONTW logical = Logical(c.face, 36, c.weight, c.italic, c.pitch);
    HFONT font = CreateFontIndirectW(&logical);
    // Stops the test here on failure, as ChoiceOf would dereference a null object.
    ASSERT_NE(font, nullptr);
    const gdi::FaceChoice choice = ChoiceOf(font);
    EXPECT_EQ(choice.face->Family(), std::u16string(c.family));
    EXPECT_EQ(choice.syntheticBold, c.syntheticBold);
    EXPECT_EQ(choice.syntheticItalic, c.syntheticItalic);
    EXPECT_TRUE(DeleteObject(font));
  }
}

// An installed face takes precedence over the substitute of the same name, and the substitute
// returns once the file is removed. Only one file is added, so bold and italic must be synthetic
// in all four combinations.
TEST_F(FontTest, InstalledMyCourierNewIsItsOwnFaceAndSyntheticInBoldAndItalic) {
  MonoPage page(8, 8);
  EXPECT_EQ(AddFontResourceW(u"\\ResidentFlash\\FONTS\\myCOUR.ttf"), 1);
  for (bool bold : {false, true}) {
    for (bool italic : {false, true}) {
      LOGFONTW logical = Logical(u"My Courier New", 36, bold ? 700 : 0, italic);
      HFONT font = CreateFontIndirectW(&logical);
      const gdi::FaceChoice choice = ChoiceOf(font);
      EXPECT_EQ(choice.face->Family(), u"My Courier New");
      EXPECT_EQ(choice.syntheticBold, bold);
      EXPECT_EQ(choice.syntheticItalic, italic);
      DeleteObject(font);
    }
  }
  // Counted by the enumeration the spooler runs after installing.
  int families = 0;
  // A null family asks for one call per family. The callback must convert to a plain function
  // pointer, so it captures nothing and reaches the counter through the LPARAM; returning 1
  // continues the enumeration.
  EnumFontFamiliesW(
      page.Dc(), nullptr,
      [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM data) {
        ++*reinterpret_cast<int*>(data);
        return 1;
      },
      reinterpret_cast<LPARAM>(&families));
  EXPECT_EQ(families, 5);  // DejaVu Sans (+ Condensed), Liberation Serif, Liberation Mono, My Courier New

  EXPECT_TRUE(RemoveFontResourceW(u"\\residentflash\\fonts\\MYCOUR.TTF"))
      << "paths match without regard to case";
  LOGFONTW logical = Logical(u"My Courier New", 36);
  // The loop above already resolved this name, and face choices are cached. The answer changes
  // only because removing the file changes the catalog's generation, which ChooseFace compares
  // before it uses its cache.
  HFONT font = CreateFontIndirectW(&logical);
  EXPECT_EQ(ChoiceOf(font).face->Family(), u"Liberation Mono") << "back to the substitute";
  DeleteObject(font);
}

TEST_F(FontTest, EnumeratingAFamilyGivesItsStylesAndStopsWhenAsked) {
  MonoPage page(8, 8);
  struct Seen {
    std::vector<std::pair<LONG, BYTE>> styles;
    // Larger than the number of styles in the family, so by default the callback never ends the
    // enumeration.
    int stopAfter = 100;
  };
  auto collect = [](const LOGFONTW* font, const TEXTMETRICW* metrics, DWORD type, LPARAM data) {
    auto* seen = reinterpret_cast<Seen*>(data);
    EXPECT_EQ(type, TRUETYPE_FONTTYPE);
    EXPECT_EQ(std::u16string(font->lfFaceName), u"Liberation Serif");
    EXPECT_GT(metrics->tmHeight, 0);
    seen->styles.emplace_back(font->lfWeight, font->lfItalic);
    // The enumeration returns the callback's last value. With stopAfter 1 the first style gives 1
    // < 1, so 0 is returned and no second call follows.
    return static_cast<int>(seen->styles.size()) < seen->stopAfter ? 1 : 0;
  };
  Seen all;
  EXPECT_EQ(EnumFontFamiliesW(page.Dc(), u"liberation serif", collect, reinterpret_cast<LPARAM>(&all)), 1);
  EXPECT_EQ(all.styles.size(), 3u);  // regular, bold, italic
  Seen first;
  first.stopAfter = 1;
  EXPECT_EQ(EnumFontFamiliesW(page.Dc(), u"Liberation Serif", collect, reinterpret_cast<LPARAM>(&first)), 0);
  EXPECT_EQ(first.styles.size(), 1u);
  Seen none;
  // No callback runs for a name known only from the substitution table, so the result is 0 and the
  // list stays empty.
  EXPECT_EQ(EnumFontFamiliesW(page.Dc(), u"Tahoma", collect, reinterpret_cast<LPARAM>(&none)), 0)
      << "substitutes are no families";
  EXPECT_TRUE(none.styles.empty());
}

// Covers a file that exists but holds no font, a missing file, a path that climbs out of the
// device root, and null arguments. Adding reports 0 faces in these cases.
TEST_F(FontTest, FontFilesThatCannotBeReadAreRefused) {
  root.WriteObjectStoreFile("ResidentFlash/FONTS/broken.ttf", "not a font at all");
  EXPECT_EQ(AddFontResourceW(u"\\ResidentFlash\\FONTS\\broken.ttf"), 0);
  EXPECT_EQ(AddFontResourceW(u"\\ResidentFlash\\FONTS\\missing.ttf"), 0);
  EXPECT_EQ(AddFontResourceW(u"\\..\\..\\etc\\passwd"), 0);
  EXPECT_EQ(AddFontResourceW(nullptr), 0);
  EXPECT_FALSE(RemoveFontResourceW(u"\\ResidentFlash\\FONTS\\missing.ttf"));
  EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);
}

TEST_F(FontTest, SubstitutionTableIsWrittenOnFirstUseAndReadFromTheRegistry) {
  LOGFONTW logical = Logical(u"Tahoma", 20);
  // Making any font builds the catalog, which writes the table. The request is for Tahoma while
  // the check below reads Times New Roman, so the defaults are shown to be written as a whole and
  // not one by one on use.
  DeleteObject(CreateFontIndirectW(&logical));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, gdi::kFontSubstitutesKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  char16_t value[64] = {};
  DWORD size = sizeof(value);
  DWORD type = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"Times New Roman", nullptr, &type, reinterpret_cast<BYTE*>(value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::u16string(value), u"Liberation Serif");
  RegCloseKey(key);
}

// The value has to be in the registry before the first font is made, because the catalog loads the
// table when it is built.
TEST(FontRegistryTest, ASubstituteSetInTheRegistryWins) {
  testing::TempDeviceRoot root;
  testing::CopyDeviceFonts(root);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, gdi::kFontSubstitutesKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string family = u"Liberation Serif";
  RegSetValueExW(key, u"Tahoma", 0, REG_SZ, reinterpret_cast<const BYTE*>(family.c_str()),
                 static_cast<DWORD>((family.size() + 1) * 2));
  RegCloseKey(key);
  LOGFONTW logical = Logical(u"Tahoma", 20);
  HFONT font = CreateFontIndirectW(&logical);
  EXPECT_EQ(gdi::ObjectAs<gdi::FontObject>(font)->Instance().Choice().face->Family(), u"Liberation Serif");
  DeleteObject(font);
  // A table written before a default existed gets that default; the value
  // set in the registry stays.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, gdi::kFontSubstitutesKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  for (auto [face, want] :
       {std::pair{u"Tahoma", u"Liberation Serif"}, std::pair{u"EanBwrP36Tt", u"Ploven EAN"}}) {
    char16_t value[64] = {};
    // In and out parameter, in bytes; it is set afresh for each query because the call overwrites
    // it with the length of the value.
    DWORD size = sizeof(value);
    ASSERT_EQ(RegQueryValueExW(key, face, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(value), want);
  }
  RegCloseKey(key);
}

TEST_F(FontTest, PositiveHeightIsTheCellAndNegativeTheCharacterHeight) {
  for (const char16_t* face : {u"Courier New", u"Tahoma", u"Times New Roman"}) {
    for (LONG h : {15, 36, 44, 90}) {
      const TEXTMETRICW cell = MetricsOf(Logical(face, h));
      EXPECT_EQ(cell.tmHeight, h);
      EXPECT_EQ(cell.tmAscent + cell.tmDescent, cell.tmHeight);
      const TEXTMETRICW character = MetricsOf(Logical(face, -h));
      // Height less internal leading is the em, which a negative height sets directly. This holds
      // only while the cell is larger than the em, as the next check confirms; otherwise the
      // leading is cut off at 0.
      EXPECT_EQ(character.tmHeight - character.tmInternalLeading, h);
      EXPECT_GT(character.tmHeight, h);
    }
  }
}

TEST_F(FontTest, MetricsOfKnownFacesAreSane) {
  // Liberation Mono has the metrics of Courier New: 0.6 em advance, cell
  // 1.133 em.
  const TEXTMETRICW mono = MetricsOf(Logical(u"Courier New", 36));
  // A cell of 36 pixels at 1.133 em gives an em of 32 pixels, and 0.6 of that is 19.2.
  EXPECT_NEAR(mono.tmAveCharWidth, 19, 1);
  EXPECT_EQ(mono.tmMaxCharWidth, mono.tmAveCharWidth);
  EXPECT_EQ(mono.tmAscent, 26);
  EXPECT_EQ(mono.tmDescent, 10);
  EXPECT_GE(mono.tmInternalLeading, 3);
  EXPECT_LE(mono.tmInternalLeading, 6);
  EXPECT_GE(mono.tmExternalLeading, 0);
  EXPECT_EQ(mono.tmPitchAndFamily & TMPF_FIXED_PITCH, 0) << "the bit is clear for a fixed-pitch font";
  // The high four bits hold the font family, the low ones the TMPF flags.
  EXPECT_EQ(mono.tmPitchAndFamily & 0xF0, FF_MODERN);
  EXPECT_NE(mono.tmPitchAndFamily & TMPF_TRUETYPE, 0);
  EXPECT_EQ(mono.tmWeight, 400);
  EXPECT_EQ(mono.tmItalic, 0);

  const TEXTMETRICW sans = MetricsOf(Logical(u"Tahoma", -16, 700));
  EXPECT_NE(sans.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);
  EXPECT_GT(sans.tmMaxCharWidth, sans.tmAveCharWidth);
  EXPECT_GT(sans.tmAveCharWidth, 5);
  EXPECT_LT(sans.tmAveCharWidth, 16);
  EXPECT_EQ(sans.tmWeight, 700);

  // These fields must come from the logical font, as the shared instance knows nothing of
  // underline, strike-out or character set.
  LOGFONTW styled = Logical(u"Times New Roman", 30, 0, true);
  styled.lfUnderline = 1;
  styled.lfStrikeOut = 1;
  styled.lfCharSet = RUSSIAN_CHARSET;
  const TEXTMETRICW serif = MetricsOf(styled);
  EXPECT_EQ(serif.tmItalic, 1);
  EXPECT_EQ(serif.tmUnderlined, 1);
  EXPECT_EQ(serif.tmStruckOut, 1);
  EXPECT_EQ(serif.tmCharSet, RUSSIAN_CHARSET);

  LOGFONTW narrow = Logical(u"Courier New", 36);
  narrow.lfWidth = 10;
  // A requested width is reported back as it was given; only the horizontal scale of the glyphs is
  // worked out from it.
  EXPECT_EQ(MetricsOf(narrow).tmAveCharWidth, 10);
}

TEST_F(FontTest, SyntheticBoldAndItalicDifferFromTheRegularFace) {
  // Only the regular file is installed, so the bold and italic drawn below are made from its
  // outlines.
  ASSERT_EQ(AddFontResourceW(u"\\ResidentFlash\\FONTS\\myCOUR.ttf"), 1);
  auto draw = [](LONG weight, bool italic) {
    MonoPage page(200, 60);
    DrawPiece(page, Logical(u"My Courier New", 36, weight, italic), u"Hil", 10, 10);
    return std::make_pair(page.Snapshot(), page.BlackCount());
  };
  const auto regular = draw(0, false);
  const auto bold = draw(700, false);
  const auto italic = draw(0, true);
  EXPECT_GT(regular.second, 100);
  // With 400 black pixels in the regular text, the bold one needs more than 500.
  EXPECT_GT(bold.second, regular.second * 5 / 4) << "bold strokes are wider";
  EXPECT_NE(italic.first, regular.first);
  EXPECT_NEAR(italic.second, regular.second, regular.second / 5) << "slanted, not thicker";

  // A slanted stroke leans right: the top of the 'l' is further right than
  // its foot.
  MonoPage page(60, 60);
  DrawPiece(page, Logical(u"My Courier New", 36, 0, true), u"l", 10, 5);
  // Mean x of the black pixels in a row, or -1 for an empty row. Rows a little inside the bounding
  // box are compared, so that both cross the stroke.
  auto rowCentre = [&](int y) {
    int sum = 0, n = 0;
    for (int x = 0; x < page.Width(); ++x)
      if (page.Black(x, y)) sum += x, ++n;
    return n == 0 ? -1 : sum / n;
  };
  const RECT box = page.BlackBox();
  EXPECT_GT(rowCentre(box.top + 2), rowCentre(box.bottom - 6));
}

TEST_F(FontTest, ExtentsAgreeWithWhatIsDrawn) {
  const LOGFONTW logical = Logical(u"Tahoma", 36);
  MonoPage page(576, 60);
  HFONT font = CreateFontIndirectW(&logical);
  HGDIOBJ old = SelectObject(page.Dc(), font);
  const std::u16string text = u"Total 12,50";
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32W(page.Dc(), text.c_str(), static_cast<int>(text.size()), &size));
  EXPECT_EQ(size.cy, 36);
  // Filled with -1 so that an entry the call leaves unset fails the checks below.
  std::vector<int> dx(text.size(), -1);
  int fit = -1;
  SIZE exSize{};
  ASSERT_TRUE(GetTextExtentExPointW(page.Dc(), text.c_str(), static_cast<int>(text.size()), size.cx / 2, &fit,
                                    dx.data(), &exSize));
  EXPECT_EQ(exSize.cx, size.cx);
  EXPECT_EQ(dx.back(), size.cx);
  EXPECT_TRUE(std::is_sorted(dx.begin(), dx.end()));
  ASSERT_GT(fit, 0);
  // dx holds running widths, so entry fit - 1 is the end of the last character that fits into half
  // the width, and entry fit is the first end beyond it.
  EXPECT_LE(dx[fit - 1], size.cx / 2);
  EXPECT_GT(dx[fit], size.cx / 2);

  // Without an opaque background only the glyphs blacken the page, so the box measures the text
  // itself.
  SetBkMode(page.Dc(), TRANSPARENT);
  ASSERT_TRUE(
      ExtTextOutW(page.Dc(), 0, 0, 0, nullptr, text.c_str(), static_cast<UINT>(text.size()), nullptr));
  const RECT box = page.BlackBox();
  EXPECT_LE(box.right, size.cx);
  EXPECT_GT(box.right, size.cx - 6);
  EXPECT_GE(box.top, 0);
  EXPECT_LE(box.bottom, 36);

  // A piece of text measured in pieces adds up.
  SIZE first{}, second{};
  GetTextExtentPoint32W(page.Dc(), text.c_str(), 5, &first);
  GetTextExtentPoint32W(page.Dc(), text.c_str() + 5, static_cast<int>(text.size()) - 5, &second);
  // Advances are whole pixels for each character and do not depend on its neighbours, so the cut
  // may fall anywhere.
  EXPECT_EQ(first.cx + second.cx, size.cx);
  EXPECT_FALSE(GetTextExtentPoint32W(page.Dc(), nullptr, 3, &size));
  SelectObject(page.Dc(), old);
  DeleteObject(font);
}

// The letters lie below U+0480 and are found through the direct index, while the numero sign,
// U+2116, is found through the map. The threshold only rules out a page left blank or nearly so.
TEST_F(FontTest, CyrillicFromTheSpoolerIsDrawn) {
  MonoPage page(300, 40);
  DrawPiece(page, Logical(u"Tahoma", 20), u"ГОТОВ №", 0, 0);
  EXPECT_GT(page.BlackCount(), 60);
}

TEST_F(FontTest, AFontCreatedAndDeletedTenThousandTimesLeavesNoHandles) {
  MonoPage page(100, 40);
  const LOGFONTW logical = Logical(u"My Courier New", 36, 700, true);
  SetBkMode(page.Dc(), TRANSPARENT);
  // The stock objects come into being on first use; count after that.
  DeleteObject(SelectObject(page.Dc(), SelectObject(page.Dc(), CreateFontIndirectW(&logical))));
  const std::size_t objects = gdi::ObjectCount();
  for (int i = 0; i < 10000; ++i) {
    // After the first round an equal font is among those made last, so Create returns a copy that
    // shares the instance; each round still gets a handle of its own to delete.
    HFONT font = CreateFontIndirectW(&logical);
    ASSERT_NE(font, nullptr);
    HGDIOBJ old = SelectObject(page.Dc(), font);
    if (i % 1000 == 0) ExtTextOutW(page.Dc(), 0, 0, 0, nullptr, u"A", 1, nullptr);
    SelectObject(page.Dc(), old);
    ASSERT_TRUE(DeleteObject(font));
  }
  EXPECT_EQ(gdi::ObjectCount(), objects);
  // The cache belongs to the process, so instances from earlier tests count as well. Trimming
  // leaves 64 and the new one is added after it; the limit of 70 allows for a few more that are
  // still in use.
  EXPECT_LE(gdi::FontInstance::CachedCount(), 70u);
}

}  // namespace
}  // namespace ce
