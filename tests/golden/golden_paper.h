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
  // Settings that differ from the golden defaults, "KEY=VALUE" each.
  std::vector<std::string> settings;
  int line = 0;  // in golden_jobs.txt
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

// The settings file a job is printed with: `factory` (the device's CFG.ini)
// with the golden defaults (LOGO=0: no closing logo) and then `changes`
// applied, each "KEY=VALUE" replacing its key's line.
std::string GoldenSettings(const std::string& factory, const std::vector<std::string>& changes);

// Prints `bytes` with ploven-render and the settings file `settings` in
// `folder`; the pieces in paper order, or empty with `error` set.
std::vector<Piece> Render(const std::string& renderer, const std::string& bytes, const std::string& settings,
                          const std::string& folder, std::string* error);

// "NAME.N.KIND.png": the expected file of piece N (from 1).
std::string ExpectedName(const std::string& job, std::size_t piece, const std::string& kind);
// The expected files of a job in `folder`, in piece order.
std::vector<std::string> ExpectedFiles(const std::string& folder, const std::string& job);

// A printed dot: darker than mid-grey. The shade of a dot follows the burn
// time of the simulated head, which moves by a grey level or two with the
// host's timing; whether a dot is there does not.
inline bool IsDot(std::uint8_t grey) { return grey < 128; }

// Pixels where one picture has a dot and the other none (a different size
// counts every pixel of the larger).
std::size_t DifferentPixels(const Picture& a, const Picture& b);
// Writes old | new | difference side by side as an RGB PNG: in the third
// panel ink only the old paper had is red, ink only the new one has is blue,
// and what both share is pale grey.
bool WriteDiffPicture(const Picture& old, const Picture& now, const std::string& path);

}  // namespace golden
