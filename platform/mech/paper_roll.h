// The paper: every dot line the head burns lands on the roll; a cut ends a
// piece, which is written as a PNG image into the paper folder.
//
// Pieces are 576 pixels wide, 8-bit grey (255 = untouched paper), one row
// per motor step, named "<number>-<variant>.png" with a six-digit number that
// continues after the highest one already in the folder, so that a plain
// sort of the names is the print order across device restarts. Each file is
// written to a temporary name and renamed into place. The piece still on the
// roll can be written at any time as "roll.png" (replaced each time); at
// shutdown it becomes a numbered "-uncut" piece and "roll.png" is removed.
//
// Every burned row is also appended to the journal ".roll.journal" in the
// folder, which is emptied when the piece is written. A device process that
// dies with paper on the roll thus finds that paper on the roll again when
// it starts next.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ce::mech {

inline constexpr unsigned kDotsPerLine = 576;
inline constexpr unsigned kBytesPerLine = 72;

enum class CutVariant { Full, Partial, Uncut };
const char* CutVariantName(CutVariant variant);  // "full-cut", "partial-cut", "uncut"

// Grey level of a burned dot: the longer the burn, the darker, saturating.
std::uint8_t DotGrey(std::uint64_t burnNs);

class PaperRoll {
 public:
  // `folder` is created when missing.
  explicit PaperRoll(std::string folder);
  ~PaperRoll();
  PaperRoll(const PaperRoll&) = delete;
  PaperRoll& operator=(const PaperRoll&) = delete;

  // Burns one dot line (72 bytes, most significant bit = leftmost dot) with
  // the given burn time, and advances the paper by one line.
  void burnLine(const std::uint8_t* dots, std::uint64_t burnNs);

  // Ends the piece on the roll and writes it. Returns the file's host path,
  // or "" when the piece was empty (nothing to write) or writing failed (the
  // rows then stay on the roll and the error is in lastError()).
  std::string cut(CutVariant variant);
  // Writes the piece on the roll to "roll.png" without ending it; "" when empty or on error.
  std::string writeRoll();
  // Shutdown: the piece on the roll becomes a numbered uncut piece.
  std::string finish();

  const std::string& folder() const { return folder_; }
  std::size_t rowsOnRoll() const { return rows_.size() / kDotsPerLine; }
  const std::vector<std::uint8_t>& rollPixels() const { return rows_; }
  std::uint64_t linesBurned() const { return linesBurned_; }
  std::uint64_t piecesWritten() const { return piecesWritten_; }
  const std::string& lastPiece() const { return lastPiece_; }
  const std::string& lastError() const { return lastError_; }

 private:
  bool writePng(const std::string& path);
  void openJournal();
  void emptyJournal();

  std::string folder_;
  std::vector<std::uint8_t> rows_;  // grey pixels, kDotsPerLine per row
  unsigned nextNumber_ = 1;
  std::uint64_t linesBurned_ = 0;
  std::uint64_t piecesWritten_ = 0;
  std::string lastPiece_;
  std::string lastError_;
  int journal_ = -1;
};

// Reads a grey PNG written by PaperRoll (for tests and tools). Returns false
// when the file is missing or not such an image.
bool ReadPaperPng(const std::string& path, unsigned& width, unsigned& height,
                  std::vector<std::uint8_t>& pixels);

}  // namespace ce::mech
