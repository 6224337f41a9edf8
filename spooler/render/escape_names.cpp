/*
 * Describes an escape sequence for the trace without running it. NameEscape looks at the byte
 * after the ESC, and at the one after that for "ESC (", searches the matching constant table and
 * returns the row's texts and effect with the offset where the parameters begin. Nothing ties the
 * tables to runEscape except their contents, so a change to a case there needs the same change to
 * its row here.
 */
#include "spooler/render/escape_names.h"

namespace spooler {
namespace {

// Short forms that keep each table row on one line.
constexpr EscapeEffect kActs = EscapeEffect::Acts;
constexpr EscapeEffect kNoEffect = EscapeEffect::NoEffect;

// One row of either table. The texts are string literals, so the pointers handed out in an
// EscapeName stay valid for the whole run of the program.
struct Entry {
  // The byte that selects the row: the second of the sequence in kEscapes, the third in
  // kParenEscapes.
  std::uint8_t letter;
  const char* name;
  const char* meaning;
  // Drawing pending text is enough to count as acting, as for ESC k. Image data that are merely
  // passed over, as for ESC K, count as no effect.
  EscapeEffect effect;
};

// Sequences of ESC and one letter, as runEscape takes them.
constexpr Entry kEscapes[] = {
    {'E', "ESC E", "bold on", kActs},
    {'F', "ESC F", "bold off", kActs},
    {'4', "ESC 4", "italic on", kActs},
    {'5', "ESC 5", "italic off", kActs},
    {'G', "ESC G", "double strike on", kActs},
    {'H', "ESC H", "double strike off", kActs},
    {'-', "ESC -", "underline", kActs},
    {'W', "ESC W", "double width", kActs},
    {'w', "ESC w", "double height", kActs},
    {0x0E, "ESC SO", "double width on", kActs},
    {0x0F, "ESC SI", "condensed on", kActs},
    {'P', "ESC P", "10 characters per inch", kActs},
    {'M', "ESC M", "12 characters per inch", kActs},
    {'g', "ESC g", "15 characters per inch", kActs},
    {'X', "ESC X", "proportional or custom pitch", kActs},
    {'p', "ESC p", "proportional, or a pulse on the output", kActs},
    {'k', "ESC k", "typeface family (draws pending text only)", kActs},
    {'t', "ESC t", "typeface", kActs},
    {'R', "ESC R", "international character set", kActs},
    {'$', "ESC $", "absolute horizontal position (1/120 inch)", kActs},
    {'\\', "ESC \\", "relative horizontal position (1/120 inch)", kActs},
    {'J', "ESC J", "paper feed (1/180 inch)", kActs},
    {'0', "ESC 0", "line spacing 1/8 inch", kActs},
    {'1', "ESC 1", "automatic line spacing", kActs},
    {'2', "ESC 2", "line spacing 1/6 inch", kActs},
    {'3', "ESC 3", "line spacing n/180 inch", kActs},
    {'+', "ESC +", "line spacing n/360 inch", kActs},
    {'A', "ESC A", "line spacing n/60 inch", kActs},
    {'*', "ESC *", "bit image", kActs},
    {'L', "ESC L", "bit image, 120 dpi", kActs},
    {'Y', "ESC Y", "bit image, 120 dpi", kActs},
    {'Z', "ESC Z", "bit image, 240 dpi", kActs},
    {'K', "ESC K", "bit image, skipped without drawing", kNoEffect},
    {'^', "ESC ^", "image data, skipped without drawing", kNoEffect},
    {'.', "ESC .", "raster image", kActs},
    {0x19, "ESC EM", "cut at the end of the job", kActs},
    {'C', "ESC C", "page length: no effect", kNoEffect},
    {'D', "ESC D", "tabs: no effect", kNoEffect},
    {'B', "ESC B", "vertical tabs: no effect", kNoEffect},
    {'b', "ESC b", "vertical tabs: no effect", kNoEffect},
    {'c', "ESC c", "no effect", kNoEffect},
    {' ', "ESC SP", "character spacing: no effect", kNoEffect},
    {'&', "ESC &", "user characters: no effect", kNoEffect},
    {':', "ESC :", "copy characters: no effect", kNoEffect},
    {'?', "ESC ?", "no effect", kNoEffect},
    {'e', "ESC e", "no effect", kNoEffect},
    {'f', "ESC f", "no effect", kNoEffect},
    {'=', "ESC =", "no effect", kNoEffect},
    {'U', "ESC U", "unidirectional: no effect", kNoEffect},
    {'!', "ESC !", "print mode: no effect here", kNoEffect},
    {'%', "ESC %", "user characters: no effect", kNoEffect},
    {'/', "ESC /", "no effect", kNoEffect},
    {'I', "ESC I", "no effect", kNoEffect},
    {'N', "ESC N", "skip perforation: no effect", kNoEffect},
    {'Q', "ESC Q", "right margin: no effect", kNoEffect},
    {'S', "ESC S", "superscript: no effect", kNoEffect},
    {'a', "ESC a", "justification: no effect (ESC ( A justifies)", kNoEffect},
    {'i', "ESC i", "no effect", kNoEffect},
    {'j', "ESC j", "reverse feed: no effect", kNoEffect},
    {'l', "ESC l", "left margin: no effect", kNoEffect},
    {'m', "ESC m", "no effect", kNoEffect},
    {'q', "ESC q", "character style: no effect", kNoEffect},
    {'r', "ESC r", "colour: no effect", kNoEffect},
    {'s', "ESC s", "no effect", kNoEffect},
    {'x', "ESC x", "quality: no effect", kNoEffect},
};

// Sequences of ESC ( and a letter.
constexpr Entry kParenEscapes[] = {
    {'V', "ESC ( V", "absolute vertical position (1/360 inch)", kActs},
    {'v', "ESC ( v", "relative vertical position (1/360 inch)", kActs},
    {'B', "ESC ( B", "barcode", kActs},
    {'A', "ESC ( A", "justification", kActs},
    {'7', "ESC ( 7", "sound", kActs},
    {'G', "ESC ( G", "graphics mode: no drawing", kNoEffect},
    {'^', "ESC ( ^", "data, skipped", kNoEffect},
    {'U', "ESC ( U", "unit: no effect", kNoEffect},
    {'C', "ESC ( C", "page length: no effect", kNoEffect},
    {'c', "ESC ( c", "page format: no effect", kNoEffect},
    {'i', "ESC ( i", "microweave: no effect", kNoEffect},
    {'-', "ESC ( -", "score line: no effect", kNoEffect},
    {'t', "ESC ( t", "typeface: no effect", kNoEffect},
};

}  // namespace

// Reads at most the first three bytes and doesn't test that the first is an ESC. Parameter values
// play no part, so ESC W gets the same name for on and off.
EscapeName NameEscape(const std::uint8_t* sequence, unsigned length) {
  // Has to precede the read of sequence[1]. `length` doubles as the parameter offset, so the
  // offset never points beyond the bytes that are there.
  if (length < 2) return {"ESC", "at the end of the job", EscapeEffect::NoEffect, length};
  const std::uint8_t letter = sequence[1];
  // Each path in this branch returns, so '(' needs no row in kEscapes and can't end up as an
  // unknown letter.
  if (letter == '(') {
    if (length < 3) return {"ESC (", "cut off by the end of the job", EscapeEffect::NoEffect, length};
    // Upper and lower case are different sequences: 'V' sets the vertical position and 'v' moves
    // it. Each letter has one row, so the order of rows doesn't affect the result.
    for (const Entry& e : kParenEscapes)
      if (e.letter == sequence[2]) return {e.name, e.meaning, e.effect, 3};
    // The 3 agrees with ParenCommand, whose default case takes the ESC, the '(' and the letter.
    return {"ESC (", "not a sequence of this printer: 3 bytes taken", EscapeEffect::Unknown, 3};
  }
  // Parameters start right after the letter: in ESC W 1 the '1' is at offset 2.
  for (const Entry& e : kEscapes)
    if (e.letter == letter) return {e.name, e.meaning, e.effect, 2};
  // The name is a bare ESC, so the offset is 1 and the unknown letter itself counts as the first
  // parameter byte and isn't lost from the result.
  return {"ESC", "not a sequence of this printer: 2 bytes taken", EscapeEffect::Unknown, 1};
}

}  // namespace spooler
