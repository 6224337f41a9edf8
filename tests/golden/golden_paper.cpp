/*
 * Turns a table of print jobs into pictures that can be compared with stored ones. ReadJobTable
 * checks each row and decodes its job bytes through Unescape; GoldenSettings merges a row's
 * settings into the factory text; Render writes both to disk, runs the renderer and reads the
 * piece names from its output. ExpectedFiles finds the stored pictures of a job, and ReadPicture
 * loads either side for DifferentPixels and WriteDiffPicture. The functions share no changing
 * state; they meet in the file naming and in the IsDot threshold.
 */
#include "tests/golden/golden_paper.h"

#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace golden {

namespace fs = std::filesystem;

namespace {

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Quotes a text for the shell that popen starts. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// After a failure, bytes still holds what was decoded before the bad escape. On success error is
// left untouched.
bool Unescape(const std::string& text, std::string* bytes, std::string* error) {
  bytes->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *bytes += text[i];
      continue;
    }
    // Steps onto the character after the backslash.
    if (++i == text.size()) {
      *error = "a lone \\ at the end";
      return false;
    }
    switch (text[i]) {
      case 'e':
        *bytes += '\x1b';
        break;
      case 'r':
        *bytes += '\r';
        break;
      case 'n':
        *bytes += '\n';
        break;
      case 'f':
        *bytes += '\f';
        break;
      case 't':
        *bytes += '\t';
        break;
      // Just one digit is taken, there are no octal escapes: \012 gives a zero byte followed by
      // the text 12.
      case '0':
        *bytes += '\0';
        break;
      case '\\':
        *bytes += '\\';
        break;
      case 'x': {
        // A digit beyond the end of the text counts as -1, the same as a character that is not
        // hexadecimal.
        const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
          *error = "\\x needs two hexadecimal digits";
          return false;
        }
        *bytes += static_cast<char>(high * 16 + low);
        // The loop's own ++i then passes the second digit. \x1B40 gives 1 * 16 + 11 = 27, followed
        // by the characters 4 and 0.
        i += 2;
        break;
      }
      default:
        *error = std::string("unknown escape \\") + text[i];
        return false;
    }
  }
  return true;
}

// Stops at the first bad row and drops the good ones before it. A table of blank lines and # lines
// also gives an empty result, so callers tell failure by error, which must be empty on entry
// because success does not clear it.
std::vector<GoldenJob> ReadJobTable(const std::string& tablePath, const std::string& jobFolder,
                                    std::string* error) {
  std::vector<GoldenJob> jobs;
  std::ifstream in(tablePath);
  if (!in) {
    *error = tablePath + " cannot be read";
    return {};
  }
  // Names go unescaped into the regular expression of ExpectedFiles, so characters special there
  // must stay out.
  static const std::regex kName("[A-Za-z0-9_]+");
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::string where = tablePath + ":" + std::to_string(number) + ": ";
    if (Trim(line).empty() || Trim(line)[0] == '#') continue;
    // NAME | BEHAVIOUR | SETTINGS | JOB: the job is everything after the
    // third " | ".
    std::size_t bar[3];
    // For "A | b | - | x | y" the bars are found at 1, 5 and 9, and the job is "x | y".
    std::size_t from = 0;
    bool complete = true;
    for (std::size_t& at : bar) {
      at = line.find(" | ", from);
      if (at == std::string::npos) {
        complete = false;
        break;
      }
      from = at + 3;
    }
    if (!complete) {
      *error = where + "a row is NAME | BEHAVIOUR | SETTINGS | JOB";
      return {};
    }
    GoldenJob job;
    job.line = number;
    job.name = Trim(line.substr(0, bar[0]));
    job.behaviour = Trim(line.substr(bar[0] + 3, bar[1] - bar[0] - 3));
    const std::string settings = Trim(line.substr(bar[1] + 3, bar[2] - bar[1] - 3));
    // Not trimmed, since blanks around the job are bytes to print.
    const std::string text = line.substr(bar[2] + 3);
    if (settings != "-") {
      static const std::regex kSetting("[A-Z_0-9]+=[^,]*");
      std::stringstream list(settings);
      // Commas separate the items, so a value cannot contain one.
      for (std::string item; std::getline(list, item, ',');) {
        item = Trim(item);
        if (!std::regex_match(item, kSetting)) {
          *error = where + "settings are - or KEY=VALUE,KEY=VALUE…, not \"" + item + "\"";
          return {};
        }
        job.settings.push_back(item);
      }
    }
    if (!std::regex_match(job.name, kName)) {
      *error = where + "the name \"" + job.name + "\" is not letters, digits and _";
      return {};
    }
    // Two rows of one name would claim the same expected files.
    if (std::any_of(jobs.begin(), jobs.end(), [&](const GoldenJob& j) { return j.name == job.name; })) {
      *error = where + "the name " + job.name + " is used twice";
      return {};
    }
    if (job.behaviour.empty()) {
      *error = where + "the row names no behaviour";
      return {};
    }
    // @ names a file whose bytes are taken raw, without escapes. A job that itself begins with
    // that character is written with \x40.
    if (!text.empty() && text[0] == '@') {
      const std::string path = jobFolder + "/" + Trim(text.substr(1));
      std::ifstream file(path, std::ios::binary);
      if (!file) {
        *error = where + path + " cannot be read";
        return {};
      }
      job.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } else {
      std::string why;
      if (!Unescape(text, &job.bytes, &why)) {
        *error = where + why;
        return {};
      }
    }
    jobs.push_back(job);
  }
  return jobs;
}

Picture ReadPicture(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
  png.format = PNG_FORMAT_GRAY;
  Picture picture;
  // The size depends on the format, so the format has to be set first.
  picture.grey.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, picture.grey.data(), 0, nullptr)) return {};
  picture.width = png.width;
  picture.height = png.height;
  return picture;
}

// Replaces the first line that begins with the key. Changes come after LOGO=0, so a row with
// LOGO=1 wins; a key with no line is appended.
std::string GoldenSettings(const std::string& factory, const std::vector<std::string>& changes) {
  std::vector<std::string> lines;
  std::stringstream in(factory);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<std::string> all = {"LOGO=0"};
  all.insert(all.end(), changes.begin(), changes.end());
  for (const std::string& change : all) {
    // The = stays in the key, so LOGO= does not match a line such as LOGO2=1. Every change must
    // therefore contain one.
    const std::string key = change.substr(0, change.find('=') + 1);
    auto it =
        std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(key, 0) == 0; });
    if (it != lines.end())
      *it = change;
    else
      lines.push_back(change);
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

std::vector<Piece> Render(const std::string& renderer, const std::string& bytes, const std::string& settings,
                          const std::string& folder, std::string* error) {
  const std::string settingsPath = folder + "/CFG.ini";
  {
    // The enclosing block closes the file, and so flushes it, before the renderer opens it.
    std::ofstream out(settingsPath, std::ios::binary);
    out << settings;
    if (!out) {
      *error = settingsPath + " cannot be written";
      return {};
    }
  }
  const std::string job = folder + "/job.prn";
  {
    std::ofstream out(job, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      *error = job + " cannot be written";
      return {};
    }
  }
  // Standard error joins the output, so a failure message carries it too.
  const std::string command = Quoted(renderer) + " " + Quoted(job) + " " + Quoted(folder + "/out.png") +
                              " --settings " + Quoted(settingsPath) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *error = "cannot run " + command;
    return {};
  }
  std::string output;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // The pipe is read to its end first; a renderer blocked on a full pipe would never exit.
  const int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = command + " failed:\n" + output;
    return {};
  }
  // "…/out-2.png (000002-full-cut.png)": one line per piece.
  static const std::regex kPiece(R"((\S+\.png) \(\d+-([a-z-]+)\.png\))");
  // The example yields the path up to out-2.png and the kind full-cut. The path match ends at
  // blanks, so folder must contain none.
  std::vector<Piece> pieces;
  for (std::sregex_iterator it(output.begin(), output.end(), kPiece), end; it != end; ++it)
    pieces.push_back({(*it)[1].str(), (*it)[2].str()});
  if (pieces.empty()) *error = "ploven-render named no piece of paper:\n" + output;
  return pieces;
}

std::string ExpectedName(const std::string& job, std::size_t piece, const std::string& kind) {
  return job + "." + std::to_string(piece) + "." + kind + ".png";
}

// The whole file name must match, so job A does not collect the files of AB. A folder that cannot
// be opened gives an empty list.
std::vector<std::string> ExpectedFiles(const std::string& folder, const std::string& job) {
  const std::regex pattern(job + R"(\.(\d+)\.[a-z-]+\.png)");
  std::vector<std::pair<int, std::string>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    std::smatch match;
    if (std::regex_match(name, match, pattern)) found.emplace_back(std::stoi(match[1].str()), entry.path());
  }
  // Sorts by number, not by text, so piece 10 follows piece 2.
  std::sort(found.begin(), found.end());
  std::vector<std::string> files;
  for (const auto& [piece, path] : found) files.push_back(path);
  return files;
}

// Grey 100 and 127 count as equal, 127 and 128 as different. Two empty pictures give 0, so callers
// check for unreadable files themselves.
std::size_t DifferentPixels(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height) return std::max<std::size_t>(a.grey.size(), b.grey.size());
  std::size_t different = 0;
  for (std::size_t i = 0; i < a.grey.size(); ++i) different += IsDot(a.grey[i]) != IsDot(b.grey[i]);
  return different;
}

bool WriteDiffPicture(const Picture& old, const Picture& now, const std::string& path) {
  constexpr unsigned kGap = 8;
  const unsigned panel = std::max(old.width, now.width);
  const unsigned height = std::max(old.height, now.height);
  // With 576-dot paper the panels start at 0, 584 and 1168, and the picture is 1744 wide.
  const unsigned width = 3 * panel + 2 * kGap;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3, 160);  // grey gaps
  // Outside a picture counts as white paper, so extra rows of the longer one show their ink as a
  // difference.
  auto at = [](const Picture& p, unsigned x, unsigned y) -> int {
    return x < p.width && y < p.height ? p.grey[static_cast<std::size_t>(y) * p.width + x] : 255;
  };
  auto put = [&](unsigned x, unsigned y, int r, int g, int b) {
    std::uint8_t* px = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    px[0] = static_cast<std::uint8_t>(r);
    px[1] = static_cast<std::uint8_t>(g);
    px[2] = static_cast<std::uint8_t>(b);
  };
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < panel; ++x) {
      const int a = at(old, x, y), b = at(now, x, y);
      put(x, y, a, a, a);
      put(panel + kGap + x, y, b, b, b);
      const unsigned d = 2 * (panel + kGap) + x;
      // Shared pixels keep a quarter of the old ink: black 0 becomes 255 - 63 = 192, white stays
      // 255.
      if (IsDot(a) == IsDot(b))
        put(d, y, 255 - (255 - a) / 4, 255 - (255 - a) / 4, 255 - (255 - a) / 4);
      else if (IsDot(a))
        put(d, y, 230, 0, 0);  // ink the old paper had and the new lacks
      else
        put(d, y, 0, 0, 230);  // ink only the new paper has
    }
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = width;
  png.height = height;
  png.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

}  // namespace golden
