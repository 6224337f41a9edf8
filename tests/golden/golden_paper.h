// Golden paper: the jobs of golden_jobs.txt, their expected paper, and the
// pieces of paper a job gives through ploven-render.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace golden {

// One row of golden_jobs.txt.
struct GoldenJob {
  std::string name;       // letters, digits and '_'; names the expected files
  std::string behaviour;  // what the row pins
  std::string bytes;      // the job
  int line = 0;           // in golden_jobs.txt
};
// Tests print a row by its name.
inline void PrintTo(const GoldenJob& job, std::ostream* out) { *out << job.name; }

// Reads the table; `error` says what is wrong with it (empty when nothing).
std::vector<GoldenJob> ReadJobTable(const std::string& tablePath, const std::string& jobFolder,
                                    std::string* error);
// The bytes of a job written with C escapes: \e (ESC), \r, \n, \f, \t, \0,
// \\ and \xNN. False with `error` set for a bad escape.
bool Unescape(const std::string& text, std::string* bytes, std::string* error);

// An 8-bit grey picture of one piece of paper.
struct Picture {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> grey;
  bool empty() const { return width == 0; }
};
Picture ReadPicture(const std::string& path);  // empty when unreadable

// One piece of paper as ploven-render printed it.
struct Piece {
  std::string path;  // the PNG
  std::string kind;  // "full-cut", "partial-cut", "uncut" … from the device's file name
};

// Prints `bytes` with ploven-render in `folder`; the pieces in paper order,
// or empty with `error` set.
std::vector<Piece> Render(const std::string& renderer, const std::string& bytes, const std::string& folder,
                          std::string* error);

// "NAME.N.KIND.png": the expected file of piece N (from 1).
std::string ExpectedName(const std::string& job, std::size_t piece, const std::string& kind);
// The expected files of a job in `folder`, in piece order.
std::vector<std::string> ExpectedFiles(const std::string& folder, const std::string& job);

// Pixels that differ (a different size counts every pixel of the larger).
std::size_t DifferentPixels(const Picture& a, const Picture& b);
// Writes old | new | difference side by side as an RGB PNG: in the third
// panel ink only the old paper had is red, ink only the new one has is blue,
// and what both share is pale grey.
bool WriteDiffPicture(const Picture& old, const Picture& now, const std::string& path);

}  // namespace golden
