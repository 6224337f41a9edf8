/*
 * Carries out one escape sequence per call: runEscape wraps the job's bytes in a Sequence,
 * branches on the byte after the ESC, changes the job's state or draws, and returns the index of
 * the last byte used, from which the caller can go on. The image and "ESC (" families have
 * functions of their own that return the same kind of index. Settings live in the JobContext,
 * except the cut choice, which goes to the shared `render`. Lengths pass through Sequence::take,
 * which keeps the result inside the job whatever a sequence claims.
 */
#include "spooler/render/escape_commands.h"

#include <algorithm>

#include "drivers/pagedrv/pagedrv_escapes.h"
#include "spooler/base/printer_context.h"
#include "spooler/render/barcodes.h"
#include "spooler/render/bit_images.h"
#include "spooler/render/render_state.h"
#include "spooler/render/text_language.h"

namespace spooler {

namespace {

constexpr std::uint8_t ESC = 0x1B;

// One sequence at `start`: bounded access to its bytes.
class Sequence {
 public:
  // `start` must lie inside the job: the unsigned subtractions of `start_` from the length below
  // would wrap otherwise.
  Sequence(JobContext& job, unsigned start) : job_(job), start_(start) {}

  // Byte `offset` of the sequence (0 is the ESC); 0 past the job's end.
  std::uint8_t at(unsigned offset) const { return Inside(offset) ? job_.data[start_ + offset] : 0; }
  // nL + 256 × nH at `offset`.
  unsigned word(unsigned offset) const { return at(offset) + 256u * at(offset + 1); }
  // Bytes of the job from `offset` on, at most `count` of them.
  unsigned available(unsigned offset, unsigned count) const {
    if (!Inside(offset)) return 0;
    return std::min<unsigned>(count, job_.length - start_ - offset);
  }
  // The job's bytes from `offset` on; nullptr past the job's end.
  const std::uint8_t* pointer(unsigned offset) const {
    return Inside(offset) ? job_.data + start_ + offset : nullptr;
  }

  // The index of the last byte of a sequence of `count` bytes, cut at the
  // job's end.
  unsigned take(unsigned long long count) const {
    // A count of 0 is treated as 1, so the result is never before the ESC. With start 10, a count
    // of 3 gives index 12, or 11 when the job is 12 bytes long. The wide type keeps the sum from
    // overflowing.
    const unsigned long long last = start_ + std::max(count, 1ull) - 1;
    return static_cast<unsigned>(std::min<unsigned long long>(last, job_.length - 1));
  }
  // Offset of the first byte equal to `value` at or after `from`, or the
  // offset of the job's end.
  unsigned find(std::uint8_t value, unsigned from) const {
    unsigned k = from;
    while (Inside(k) && job_.data[start_ + k] != value) ++k;
    // A miss gives the offset just past the last byte, so callers can use it as a length without a
    // separate test.
    return Inside(k) ? k : job_.length - start_;
  }

 private:
  // Compares with what is left of the job rather than adding to `start_`, so a large offset can't
  // wrap round.
  bool Inside(unsigned offset) const { return offset < job_.length - start_; }

  JobContext& job_;
  unsigned start_;
};

bool IsOn(std::uint8_t n) { return n == 0x01 || n == '1'; }

// Called before an attribute changes, so that text already collected is drawn with the old
// attributes.
void DrawPending(JobContext& job) { FlushPendingText(job, 0); }

// Keeps the inch and dot positions in step; the vertical commands here set posYInch alone.
void SetHorizontal(JobContext& job, float inches) {
  job.posXInch = inches;
  job.posX = DotsOf(inches);
}

float Inches(unsigned value, double perInch) { return static_cast<float>(value / perInch); }

void SetImageDensity(JobContext& job, int dpi) {
  job.imageDpiX = job.imageDpiY = dpi;
  job.bandFromPosY = 0;
}

// ESC * m nL nH data and its forms.
unsigned BitImage(JobContext& job, const Sequence& s) {
  const std::uint8_t m = s.at(2);
  const unsigned n = s.word(3);
  switch (m) {
    case 1:
      SetImageDensity(job, 180);
      // When the job ends before the data, this call gets nullptr and a count of 0.
      drawBitImage(job, s.pointer(5), s.available(5, n));
      return s.take(5ull + n);
    case 0: {
      SetImageDensity(job, 90);
      // Each column is given twice; columns beyond the 512th are dropped.
      std::uint8_t doubled[2 * kMaxDoubledColumns];
      // The limit protects `doubled`, but the return below still passes over all n bytes: for n =
      // 600, 512 columns are drawn as 1024 bytes and 605 bytes are taken.
      const unsigned columns = s.available(5, std::min(n, kMaxDoubledColumns));
      for (unsigned k = 0; k < columns; ++k) doubled[2 * k] = doubled[2 * k + 1] = s.at(5 + k);
      drawBitImage(job, doubled, 2 * columns);
      return s.take(5ull + n);
    }
    case '!': {
      SetImageDensity(job, 90);
      const unsigned e = s.find(ESC, 1);
      // This form ignores nL and nH; the next ESC ends the data. With that ESC at offset 20, the
      // 12 bytes at 5 to 16 are drawn and reading resumes at 17.
      if (e > 8) drawBitImage(job, s.pointer(5), s.available(5, e - 8));
      // Reading goes on 3 bytes before the next ESC, but never before the
      // end of "ESC * !".
      return s.take(std::max(e, 6u) - 3);
    }
    default:
      job.bandFromPosY = 0;
      // An unknown mode has no known length, so everything up to the next ESC is passed over,
      // which then starts its own sequence.
      return s.take(s.find(ESC, 1));
  }
}

// ESC . c v h m nL nH data.
unsigned RasterImage(JobContext& job, const Sequence& s) {
  const std::uint8_t c = s.at(2);
  job.bandFromPosY = 0;
  if (c == 2) return s.take(8);
  if (c > 2) return s.take(3);
  // drawRasterImage's result is used as the number of bytes taken from offset 2 on; the 2 added
  // are the ESC and the '.'.
  return s.take(2ull + drawRasterImage(job, s.pointer(2), s.available(2, 0xFFFFFFFFu)));
}

// ESC ( x …
unsigned ParenCommand(JobContext& job, const Sequence& s) {
  switch (s.at(2)) {
    case 'V':
      job.posYInch = Inches(s.word(5), 360.0);
      return s.take(7);
    case 'v':
      job.posYInch = static_cast<float>(job.posYInch + s.word(5) / 360.0);
      return s.take(7);
    case 'G':
      job.bandFromPosY = 0;
      return s.take(6);
    case '^':
      return s.take(5ull + s.word(3));
    case 'B': {
      // The byte at offset 5 decides how the length is read. For length bytes 0x2C 0x01 it is 300
      // when that byte is 0x28 or more, and 44 when it is lower.
      const unsigned n = s.at(5) >= 0x28 ? s.word(3) : s.at(3);
      DrawPending(job);
      const unsigned last = s.take(5ull + n);
      printBarcode(job, s.pointer(0), s.available(0, 5 + n));
      return last;
    }
    case 'A': {
      const std::uint8_t n = s.at(3);
      // Both the digits '0' to '4' and the plain values 0 to 4 are accepted. The ranges don't
      // overlap, so one byte meets at most one test; other values leave the justification as it
      // was.
      if (n >= '0' && n <= '4') job.justify = static_cast<std::int16_t>(n - '0');
      if (n <= 4) job.justify = n;
      return s.take(4);
    }
    case '7':
      SendSound(static_cast<std::uint8_t>(s.at(3) - 0x30));
      return s.take(4);
    case 'U':
    case 'i':
      return s.take(6);
    case 'C':
      return s.take(7);
    case 'c':
      return s.take(9);
    case '-':
    case 't':
      return s.take(8);
    default:
      return s.take(3);
  }
}

}  // namespace

unsigned runEscape(JobContext& job, unsigned i) {
  const Sequence s(job, i);
  job.attributes.escSeen = 1;
  // Reads as 0 when the job ends here, so a cut-off ESC W switches double width off.
  const std::uint8_t n = s.at(2);
  switch (s.at(1)) {
    // Text attributes.
    case 'E':
      DrawPending(job);
      job.attributes.bold = 1;
      return s.take(2);
    case 'F':
      DrawPending(job);
      job.attributes.bold = 0;
      return s.take(2);
    case '4':
      DrawPending(job);
      job.attributes.italic = 1;
      return s.take(2);
    case '5':
      DrawPending(job);
      job.attributes.italic = 0;
      return s.take(2);
    case 'G':
      DrawPending(job);
      job.attributes.doubleStrike = 1;
      return s.take(2);
    case 'H':
      DrawPending(job);
      job.attributes.doubleStrike = 0;
      return s.take(2);
    case '-':
      DrawPending(job);
      job.attributes.underline = IsOn(n);
      return s.take(3);
    case 'W':
      DrawPending(job);
      job.attributes.doubleWidth = IsOn(n);
      return s.take(3);
    case 'w':
      DrawPending(job);
      job.attributes.doubleHeight = IsOn(n);
      return s.take(3);
    case 0x0E:
      job.attributes.doubleWidth = 1;
      return s.take(3);
    case 0x0F:
      job.attributes.condensed = 1;
      return s.take(3);
    case 'P':
    case 'M':
    case 'g':
      DrawPending(job);
      job.attributes.customPitch = 0;
      job.attributes.pitch = s.at(1) == 'P' ? 10 : s.at(1) == 'M' ? 12 : 15;
      return s.take(2);
    case 'X':
      if (n != 0) DrawPending(job);
      // 1 turns proportional on and the other values turn it off. From 5 up, n is also the pitch,
      // so 12 gives a custom pitch of 12; 2 to 4 leave the pitch alone.
      if (n == 1) {
        job.attributes.proportional = 1;
      } else {
        job.attributes.proportional = 0;
        if (n >= 5) {
          job.attributes.pitch = n;
          job.attributes.customPitch = 1;
        }
      }
      return s.take(5);
    case 'p': {
      DrawPending(job);
      const unsigned after = s.available(3, 1);
      const std::uint8_t next = s.at(3);
      // Two commands share this letter, and the byte after n tells them apart. Nothing, an ESC or
      // a byte from 0x20 to 0xFE belongs to what follows, so this is the 3-byte form; other values
      // mean the 5-byte pulse. `after` is needed because at() gives 0 both for a missing byte and
      // for a real 0.
      if (after == 0 || next == ESC || (next >= 0x20 && next <= 0xFE)) {
        job.attributes.proportional = IsOn(n);
        return s.take(3);
      }
      SendEscape(pagedrv::PULSE_OUTPUT);
      SendStartPrint();
      return s.take(5);
    }
    case 'k':
      DrawPending(job);
      return s.take(3);
    case 't':
      job.attributes.typefaceOverride = n;
      return s.take(3);
    case 'R':
      job.attributes.charset = n;
      return s.take(3);

    // Position and spacing.
    case '$':
      SetHorizontal(job, Inches(s.word(2), 120.0));
      return s.take(4);
    case '\\':
      // The distance is unsigned, so this only moves right: 120 is one inch.
      SetHorizontal(job, static_cast<float>(job.posXInch + s.word(2) / 120.0));
      return s.take(4);
    case 'J':
      if (n != 255) job.posYInch = static_cast<float>(job.posYInch + n / 180.0);
      return s.take(3);
    case '0':
      job.lineSpacing = static_cast<float>(1 / 8.0);
      return s.take(2);
    case '1':
      job.lineSpacing = 0;
      return s.take(2);
    case '2':
      job.lineSpacing = static_cast<float>(1 / 6.0);
      return s.take(2);
    case '3':
      job.lineSpacing = Inches(n, 180.0);
      return s.take(3);
    case '+':
      job.lineSpacing = Inches(n, 360.0);
      return s.take(3);
    case 'A':
      job.lineSpacing = Inches(n, 60.0);
      return s.take(3);

    // Graphics.
    case '*':
      return BitImage(job, s);
    case 'L':
    case 'Y':
    case 'Z': {
      SetImageDensity(job, s.at(1) == 'Z' ? 240 : 120);
      const unsigned count = s.word(2);
      drawBitImage(job, s.pointer(4), s.available(4, count));
      return s.take(4ull + count);
    }
    case 'K':
      // The data must be passed over although nothing is drawn, or they would be read as text and
      // commands.
      return s.take(4ull + s.word(2));
    case '^':
      job.bandFromPosY = 0;
      return s.take(5ull + s.word(3));
    case '.':
      return RasterImage(job, s);
    case '(':
      return ParenCommand(job, s);

    // Cutting.
    case 0x19:
      // Values other than '0' and '4' leave an earlier cut choice in place.
      if (n == '0') {
        render.cutOverride = 1;
        render.cutMode = 0;
      } else if (n == '4') {
        render.cutOverride = 1;
        render.cutMode = 1;
      }
      return s.take(3);

    // Read with their length, no effect.
    case 'C':
      // A first parameter of 0 means that a second one follows.
      return s.take(n == 0 ? 4 : 3);
    case 'D':
    case 'B':
    case 'b':
      // The list ends with a 0 byte, and the 1 added takes that byte too: ESC D 8 16 0 is 5 bytes.
      return s.take(s.find(0x00, 2) + 1ull);
    case 'c':
      return s.take(4);
    case ' ':
      return s.take(3);
    case '&':
      return s.take(8ull + 3ull * s.at(6));
    case ':':
      return s.take(5);
    case '?':
    case 'e':
    case 'f':
      return s.take(4);
    case '=':
      // An ESC here begins the next sequence and must not be swallowed as a parameter.
      return s.take(n == ESC ? 2 : 3);
    case 'U':
    case '!':
    case '%':
    case '/':
    case 'I':
    case 'N':
    case 'Q':
    case 'S':
    case 'a':
    case 'i':
    case 'j':
    case 'l':
    case 'm':
    case 'q':
    case 'r':
    case 's':
    case 'x':
      return s.take(3);
    default:
      return s.take(2);
  }
}

}  // namespace spooler
