// What the console reads of a device root: the paper folder, the job
// traces beside it, the spool folder, the event log and the language
// setting. Only files the device itself writes are read; nothing here
// reaches into a program of the device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/root_layout.h"

namespace device::console {

// One cut piece of paper ("000017-full-cut.png"), or the paper still on
// the roll when it was last written ("roll.png", number 0).
struct PaperPiece {
  std::string name;
  int number = 0;
  std::string cut;  // "full-cut", "partial-cut", "uncut", "roll"
  std::uint64_t bytes = 0;
  std::int64_t writtenMs = 0;  // host time the file was written
};

// The trace of one job, "trace/<ended ms>-<job>.json" in the paper folder.
struct TraceFile {
  std::string name;  // "1766089000123-42.json"
  std::int64_t endedMs = 0;
  std::string job;    // "42", "render", …
  std::string piece;  // the piece the job's paper went to, "" while on the roll
};

// Whether `name` is a file name the paper folder may be asked for:
// "NNNNNN-full-cut.png", "-partial-cut", "-uncut", or "roll.png". Anything
// else (other names, separators, "..") is refused.
bool IsPaperName(std::string_view name);
// Whether `name` is a trace file name ("<digits>-<label>.json", label of
// letters, digits, '_' and '-').
bool IsTraceName(std::string_view name);

// The pieces in the paper folder, newest first (the roll before all).
std::vector<PaperPiece> ListPaper(const std::string& paperFolder);
// The number of cut pieces (the roll not counted).
int CountPaper(const std::string& paperFolder);

// The traces in paperFolder/trace, oldest first, each matched with the
// first piece written at or after the job ended: the spooler ends a job
// when its last line and its cut are queued, so the next piece the cutter
// makes holds its paper. (Jobs sent faster than the paper comes out may be
// shown beside the neighbouring piece.)
std::vector<TraceFile> ListTraces(const std::string& paperFolder, const std::vector<PaperPiece>& pieces);

// A job waiting in \ResidentFlash\KSPOOL\IN.
struct SpoolJob {
  unsigned number = 0;
  std::uint64_t bytes = 0;
  bool ready = false;  // its marker file is there: the print timer takes it
};

struct SpoolContents {
  std::vector<SpoolJob> jobs;  // by number
  std::string printing;        // the job path in LastDoc.txt while one prints
  bool Empty() const { return jobs.empty() && printing.empty(); }
};

SpoolContents ReadSpool(const RootPaths& paths);

// One line of the spooler's event log, decoded from code page 1251.
struct LogEntry {
  std::size_t line = 0;  // 1 = the first line of the file
  std::string code;
  std::string date;
  std::string time;
  std::string text;
};

// The whole lines after line `after` (at most `limit`), and the number of
// whole lines in the file.
struct LogSlice {
  std::vector<LogEntry> entries;
  std::size_t lines = 0;
};
LogSlice ReadEventLog(const RootPaths& paths, std::size_t after, std::size_t limit);
// Host path of the event log ("KSPOOLER.LOG" in the object store).
std::string EventLogPath(const RootPaths& paths);

// LANG of \ResidentFlash\CFG.ini (0 English, else Russian); nullopt when it
// cannot be read.
std::optional<int> ReadLanguage(const RootPaths& paths);

// The file's bytes; nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace device::console
