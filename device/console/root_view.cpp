/*
 * Builds the console's view of a device from the files under its root, read afresh at every call;
 * no result is kept between calls. Folder listings pass through strict name patterns first, and
 * the code that cuts numbers and labels out of the names relies on them. Device files are looked
 * up without case, and the text of the log and of LastDoc.txt is turned into UTF-8. ListTraces
 * builds on the result of ListPaper. A missing folder or file gives an empty result, not an error.
 */
#include "device/console/root_view.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "platform/base/text_codec.h"

namespace device::console {
namespace fs = std::filesystem;
namespace {

std::int64_t WrittenMs(const struct stat& info) {
  // Cut to whole milliseconds, the unit of the time in a trace's name, so that ListTraces can
  // compare the two. The cast comes first to multiply in 64 bits.
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
}

// The host path of `name` in `folder`, matched without case as the device's
// file system matches it; `name` as it stands when nothing matches.
std::string FindWithoutCase(const std::string& folder, const std::string& name) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
    if (strcasecmp(entry.path().filename().c_str(), name.c_str()) == 0) return entry.path().string();
  return folder + "/" + name;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsPaperName(std::string_view name) {
  if (name == "roll.png") return true;
  // Nine digits at most, so the std::stoi in ListPaper stays within a 32-bit int.
  static const std::regex piece(R"(^[0-9]{6,9}-(full-cut|partial-cut|uncut)\.png$)");
  return std::regex_match(name.begin(), name.end(), piece);
}

bool IsTraceName(std::string_view name) {
  // Sixteen digits at most fit the std::stoll in ListTraces.
  static const std::regex trace(R"(^[0-9]{1,16}-[A-Za-z0-9_-]{1,64}\.json$)");
  return std::regex_match(name.begin(), name.end(), trace);
}

std::vector<PaperPiece> ListPaper(const std::string& paperFolder) {
  std::vector<PaperPiece> pieces;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(paperFolder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!IsPaperName(name)) continue;
    struct stat info {};
    // A file can vanish between the listing and the stat; it is passed over, as is a folder with a
    // piece's name.
    if (::stat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    PaperPiece piece;
    piece.name = name;
    piece.bytes = static_cast<std::uint64_t>(info.st_size);
    piece.writtenMs = WrittenMs(info);
    if (name == "roll.png") {
      piece.cut = "roll";
    } else {
      const std::size_t dash = name.find('-');
      piece.number = std::stoi(name.substr(0, dash));
      // For 000017-full-cut.png the first dash is at 6 and the length is 19: 19 - 6 - 1 - 4 leaves
      // the 8 characters of full-cut.
      piece.cut = name.substr(dash + 1, name.size() - dash - 1 - 4);
    }
    pieces.push_back(std::move(piece));
  }
  std::sort(pieces.begin(), pieces.end(), [](const PaperPiece& a, const PaperPiece& b) {
    // Number 0 needs its own rule: by falling number alone the roll would come last.
    if ((a.number == 0) != (b.number == 0)) return a.number == 0;
    return a.number > b.number;
  });
  return pieces;
}

int CountPaper(const std::string& paperFolder) {
  int count = 0;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(paperFolder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name != "roll.png" && IsPaperName(name)) ++count;
  }
  return count;
}

std::vector<TraceFile> ListTraces(const std::string& paperFolder, const std::vector<PaperPiece>& pieces) {
  std::vector<TraceFile> traces;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(paperFolder + "/trace", ec)) {
    const std::string name = entry.path().filename().string();
    if (!IsTraceName(name)) continue;
    TraceFile trace;
    trace.name = name;
    const std::size_t dash = name.find('-');
    trace.endedMs = std::stoll(name.substr(0, dash));
    trace.job = name.substr(dash + 1, name.size() - dash - 1 - 5);
    traces.push_back(std::move(trace));
  }
  std::sort(traces.begin(), traces.end(), [](const TraceFile& a, const TraceFile& b) {
    return a.endedMs != b.endedMs ? a.endedMs < b.endedMs : a.name < b.name;
  });
  // Cut pieces oldest first; each trace goes to the first one written at or
  // after its job ended.
  std::vector<const PaperPiece*> cut;
  for (const PaperPiece& piece : pieces)
    if (piece.number != 0) cut.push_back(&piece);
  std::sort(cut.begin(), cut.end(),
            [](const PaperPiece* a, const PaperPiece* b) { return a->number < b->number; });
  for (TraceFile& trace : traces) {
    // With pieces written at 100 and 200, a trace ended at 100 goes to the first, one at 150 to
    // the second, one at 250 to none.
    auto found = std::find_if(cut.begin(), cut.end(),
                              [&](const PaperPiece* piece) { return piece->writtenMs >= trace.endedMs; });
    if (found != cut.end()) trace.piece = (*found)->name;
  }
  return traces;
}

SpoolContents ReadSpool(const RootPaths& paths) {
  SpoolContents spool;
  const std::string in = FindWithoutCase(FindWithoutCase(paths.flash, "KSPOOL"), "IN");
  std::error_code ec;
  // Gathered in full before jobs are made, because a marker may be listed before or after its job.
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(in, ec))
    names.push_back(entry.path().filename().string());
  for (const std::string& name : names) {
    if (!AllDigits(name)) continue;
    SpoolJob job;
    job.number = static_cast<unsigned>(std::stoul(name));
    std::error_code sizeError;
    job.bytes = fs::file_size(in + "/" + name, sizeError);
    job.ready = std::any_of(names.begin(), names.end(), [&](const std::string& other) {
      return strcasecmp(other.c_str(), (name + ".f").c_str()) == 0;
    });
    spool.jobs.push_back(job);
  }
  std::sort(spool.jobs.begin(), spool.jobs.end(),
            [](const SpoolJob& a, const SpoolJob& b) { return a.number < b.number; });
  if (auto lastDoc = ReadWholeFile(FindWithoutCase(paths.flash, "LastDoc.txt"))) {
    std::string text = ce::text::Utf8FromCp1251(*lastDoc);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    // A LastDoc.txt that holds nothing but blanks still means a job is printing; the placeholder
    // keeps Empty() false.
    spool.printing = text.empty() ? std::string("(a job)") : text;
  }
  return spool;
}

std::string EventLogPath(const RootPaths& paths) { return FindWithoutCase(paths.objstore, "KSPOOLER.LOG"); }

// Counts on after the limit is reached, so `lines` covers the whole file. A caller goes on by
// passing the line number of the last entry it got as `after`.
LogSlice ReadEventLog(const RootPaths& paths, std::size_t after, std::size_t limit) {
  LogSlice slice;
  const std::optional<std::string> content = ReadWholeFile(EventLogPath(paths));
  if (!content) return slice;
  // "ERR " carries its own blank; "ERR" (three letters) is a code too.
  static const std::regex line(R"(^(.{3,4}) (\d\d\.\d\d\.\d{4}) (\d\d:\d\d:\d\d) ?(.*)$)");
  std::size_t start = 0;
  while (start < content->size()) {
    const std::size_t end = content->find('\n', start);
    if (end == std::string::npos) break;  // a line still being written
    ++slice.lines;
    if (slice.lines > after && slice.entries.size() < limit) {
      std::string text = content->substr(start, end - start);
      // The pattern's dot does not match a carriage return, so one left here would make a
      // well-formed line fail.
      if (!text.empty() && text.back() == '\r') text.pop_back();
      LogEntry entry;
      entry.line = slice.lines;
      std::smatch m;
      if (std::regex_match(text, m, line)) {
        entry.code = m[1];
        entry.date = m[2];
        entry.time = m[3];
        entry.text = ce::text::Utf8FromCp1251(m[4].str());
      } else {
        // A line of another shape is kept whole with code, date and time empty, so it still shows
        // under its number.
        entry.text = ce::text::Utf8FromCp1251(text);
      }
      slice.entries.push_back(std::move(entry));
    }
    start = end + 1;
  }
  return slice;
}

std::optional<int> ReadLanguage(const RootPaths& paths) {
  const std::optional<std::string> content = ReadWholeFile(FindWithoutCase(paths.flash, "CFG.ini"));
  if (!content) return std::nullopt;
  // LANG must open a line, after blanks at most, so a key that merely ends in LANG is not taken.
  static const std::regex lang(R"((^|\n)\s*LANG\s*=\s*(-?\d+))", std::regex::icase);
  std::smatch m;
  if (!std::regex_search(*content, m, lang)) return std::nullopt;
  return std::stoi(m[2].str());
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // No file and an empty file differ: ReadSpool takes the one as no job printing, the other as
  // one.
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace device::console
