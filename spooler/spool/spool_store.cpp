#include "spooler/spool/spool_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/text_codec.h"
#include "platform/fs/fs.h"
#include "platform/kernel/kernel.h"
#include "spooler/base/event_log.h"
#include "spooler/base/settings.h"
#include "spooler/base/settings_file.h"
#include "spooler/base/text_lines.h"
#include "spooler/base/upcalls.h"
#include "spooler/base/whole_file.h"
#include "spooler/spool/spool_state.h"

namespace spooler {

namespace {

constexpr std::size_t kCopyBlock = 4096;
// How often a long run of jobs rewrites the liveness file.
constexpr ce::DWORD kLivenessRefreshMs = 5000;
// Numbers passed over at most while looking for a free one.
constexpr unsigned kNumberSearchLimit = 100000;

JobPrinter* jobPrinter = nullptr;

// Serialises drawing a number with creating its job file, so that two intake
// threads never store their jobs under one number.
std::mutex jobNumberLock;

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

bool Exists(const std::u16string& path) {
  return ce::GetFileAttributesW(path.c_str()) != ce::INVALID_FILE_ATTRIBUTES;
}

bool InUse(unsigned number) { return Exists(JobFilePath(number)) || Exists(JobMarkerPath(number)); }

unsigned DrawNumberLocked() {
  unsigned number = ReadLastFileNumber();
  for (unsigned tries = 0; tries < kNumberSearchLimit; ++tries) {
    number = number == std::numeric_limits<unsigned>::max() ? 1 : number + 1;
    if (!InUse(number)) break;
  }
  // The number is used up even when it cannot be written: the next draw
  // passes over the job files still in the folder.
  if (!RewriteWholeFile(kFileNumberPath, std::to_string(number))) ReportStoreFailure("FileNumber.txt", errno);
  return number;
}

// Draws a number and creates its (empty) job file under the lock. The
// number is used up even when the file cannot be made (then *file is null).
unsigned CreateJobFile(std::FILE** file) {
  std::lock_guard<std::mutex> guard(jobNumberLock);
  const unsigned number = DrawNumberLocked();
  *file = ce::_wfopen(JobFilePath(number).c_str(), u"wb");
  return number;
}

bool WriteMarker(unsigned number, JobKind kind) {
  std::FILE* marker = ce::_wfopen(JobMarkerPath(number).c_str(), u"wb");
  if (marker == nullptr) return false;
  const char mark = kind == JobKind::kMenuPrintout ? kMenuPrintoutMark : kReceivedJobMark;
  const bool written = std::fputc(mark, marker) != EOF;
  return CloseWritten(marker) && written;
}

// False when a write failed.
bool CopyRest(std::FILE* from, std::FILE* to) {
  char block[kCopyBlock];
  for (;;) {
    const std::size_t n = std::fread(block, 1, sizeof block, from);
    if (n > 0 && std::fwrite(block, 1, n, to) != n) return false;
    if (n < sizeof block) return true;
  }
}

// Closes the job file and marks it; on a failed write of either the job
// is not stored: both files go, with an event-log line and the status line.
unsigned FinishJob(unsigned number, std::FILE* job, bool written, JobKind kind = JobKind::kReceived) {
  errno = 0;
  if (CloseWritten(job) && written && WriteMarker(number, kind)) return number;
  const int error = errno == 0 ? EIO : errno;
  ce::DeleteFileW(JobMarkerPath(number).c_str());
  ce::DeleteFileW(JobFilePath(number).c_str());
  ReportStoreFailure("Job " + std::to_string(number) + " not stored", error);
  return 0;
}

void SkipBytes(std::FILE* file, std::size_t skip) {
  char block[kCopyBlock];
  while (skip > 0) {
    const std::size_t n = std::fread(block, 1, std::min(skip, sizeof block), file);
    if (n == 0) return;
    skip -= n;
  }
}

struct Marker {
  unsigned number;  // 0 for a name that is no job number (DocText.f)
  std::u16string name;
};

// The job number a marker name gives ("42.f" → 42), or 0.
unsigned NumberOf(const std::u16string& name) {
  if (name.size() < 3 || name.size() > 12) return 0;
  unsigned long long value = 0;
  for (std::size_t i = 0; i + 2 < name.size(); ++i) {
    if (name[i] < u'0' || name[i] > u'9') return 0;
    value = value * 10 + (name[i] - u'0');
  }
  return value <= std::numeric_limits<unsigned>::max() ? static_cast<unsigned>(value) : 0;
}

std::vector<Marker> ListMarkers() {
  std::vector<Marker> markers;
  ce::WIN32_FIND_DATAW found{};
  const std::u16string pattern = std::u16string(kSpoolInFolder) + u"\\*.f";
  ce::HANDLE find = ce::FindFirstFileW(pattern.c_str(), &found);
  if (find == ce::INVALID_HANDLE_VALUE) return markers;
  do {
    if (found.dwFileAttributes & ce::FILE_ATTRIBUTE_DIRECTORY) continue;
    std::u16string name(found.cFileName);
    markers.push_back({NumberOf(name), name});
  } while (ce::FindNextFileW(find, &found));
  ce::FindClose(find);
  // Ascending job number; names that are no number after them, by name.
  std::sort(markers.begin(), markers.end(), [](const Marker& a, const Marker& b) {
    if ((a.number == 0) != (b.number == 0)) return a.number != 0;
    return a.number != b.number ? a.number < b.number : a.name < b.name;
  });
  return markers;
}

// The job being printed, for the start after a crash to drop it. Replaced
// whole: a half-written path would drop another job.
bool WriteLastDoc(const std::u16string& jobPath) {
  if (RewriteWholeFile(kLastDocPath, ToScratchAnsi(jobPath))) return true;
  ReportStoreFailure("LastDoc.txt", errno);
  return false;
}

JobKind KindOf(const std::u16string& markerPath) {
  std::FILE* marker = ce::_wfopen(markerPath.c_str(), u"rb");
  if (marker == nullptr) return JobKind::kReceived;
  const int mark = std::fgetc(marker);
  std::fclose(marker);
  return mark == kMenuPrintoutMark ? JobKind::kMenuPrintout : JobKind::kReceived;
}

void PrintJobFile(const std::u16string& jobPath, JobKind kind) {
  std::FILE* file = ce::_wfopen(jobPath.c_str(), u"rb");
  if (file == nullptr) return;
  long size = 0;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  if (size <= 0) {
    std::fclose(file);
    return;
  }
  if (!WriteLastDoc(jobPath)) {
    // Without LastDoc.txt naming it, a job that stops the program in print
    // would be printed again at the next start. Its marker goes first
    // instead, so that it prints at most once (the next start removes the
    // unmarked job file, as it removes the job LastDoc.txt names).
    ce::DeleteFileW((jobPath + u".f").c_str());
  }
  unsigned length = 0;
  if (std::uint8_t* data = jobPrinter->OpenJob(size, &length)) {
    // A file cut shorter since its size was taken prints what is left.
    length = static_cast<unsigned>(std::fread(data, 1, length, file));
    std::fclose(file);
    file = nullptr;
    jobPrinter->PrintJob(length, kind);
  }
  if (file != nullptr) std::fclose(file);
  ce::DeleteFileW(Widen(kLastDocPath).c_str());
}

void KeepBackup(const std::u16string& jobPath) {
  const std::u16string backup =
      std::u16string(kSpoolBackupFolder) + u"\\" + Widen(std::to_string(spool.nBackupIndex));
  ce::CopyFileW(jobPath.c_str(), backup.c_str(), ce::FALSE);
  if (++spool.nBackupIndex > kBackupCount) spool.nBackupIndex = 1;
}

}  // namespace

unsigned SpoolFromFile(const char* source, std::size_t skip) {
  std::FILE* job = nullptr;
  const unsigned number = CreateJobFile(&job);
  if (job == nullptr) {
    ReportStoreFailure("Job " + std::to_string(number) + " not stored", errno);
    return 0;
  }
  bool written = true;
  if (std::FILE* from = ce::fopen(source, "rb")) {
    SkipBytes(from, skip);
    written = CopyRest(from, job);
    std::fclose(from);
  }
  return FinishJob(number, job, written);
}

std::u16string JobFilePath(unsigned number) {
  return std::u16string(kSpoolInFolder) + u"\\" + Widen(std::to_string(number));
}

std::u16string JobMarkerPath(unsigned number) { return JobFilePath(number) + u".f"; }

unsigned ReadLastFileNumber() {
  std::FILE* file = ce::fopen(kFileNumberPath, "rt");
  if (file == nullptr) return 0;
  std::string line;
  ReadTextLine(file, &line);
  std::fclose(file);
  // The device reads at most 30 characters of the line.
  if (line.size() > 30) line.resize(30);
  return ParseLeadingNumber(line.c_str());
}

unsigned NextFileNumber() {
  std::lock_guard<std::mutex> guard(jobNumberLock);
  return DrawNumberLocked();
}

unsigned SpoolBuffer(const void* data, std::size_t length, JobKind kind) {
  std::FILE* job = nullptr;
  const unsigned number = CreateJobFile(&job);
  if (job == nullptr) {
    ReportStoreFailure("Job " + std::to_string(number) + " not stored", errno);
    return 0;
  }
  const bool written = length == 0 || std::fwrite(data, 1, length, job) == length;
  return FinishJob(number, job, written, kind);
}

unsigned SpoolFromTemp(std::size_t skip) { return SpoolFromFile(kNetworkTempPath, skip); }

unsigned SpoolSerialJob(std::size_t skip) {
  if (Settings.bcPrint == 0) return SpoolFromFile(kSerialTempPath, skip);
  // The transfer goes on to the relay host (1) or every peer (2), block by
  // block; no job file is made.
  std::FILE* from = ce::fopen(kSerialTempPath, "rb");
  if (from == nullptr) return 0;
  SkipBytes(from, skip);
  char block[kCopyBlock];
  for (;;) {
    const std::size_t n = std::fread(block, 1, sizeof block, from);
    if (n > 0 && Settings.bcPrint == 1) upcalls.relayBlock(block, n);
    if (n > 0 && Settings.bcPrint == 2) upcalls.deliverBlock(block, n);
    if (n < sizeof block) break;
  }
  std::fclose(from);
  return 0;
}

void RemoveUnmarkedJobs() {
  std::vector<std::pair<unsigned, std::u16string>> unmarked;
  ce::WIN32_FIND_DATAW found{};
  const std::u16string folder = std::u16string(kSpoolInFolder) + u"\\";
  ce::HANDLE find = ce::FindFirstFileW((folder + u"*.*").c_str(), &found);
  if (find == ce::INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & ce::FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::u16string name(found.cFileName);
    // A job file's name is its number; NumberOf reads a marker's name.
    const unsigned number = NumberOf(name + u".f");
    if (number != 0 && !Exists(folder + name + u".f")) unmarked.emplace_back(number, name);
  } while (ce::FindNextFileW(find, &found));
  ce::FindClose(find);
  std::sort(unmarked.begin(), unmarked.end());
  for (const auto& [number, name] : unmarked) {
    ce::DeleteFileW((folder + name).c_str());
    WriteLog("REMV", ToScratchAnsi(folder + name));
  }
}

void ClearSpoolIn() {
  ce::WIN32_FIND_DATAW found{};
  const std::u16string folder = std::u16string(kSpoolInFolder) + u"\\";
  ce::HANDLE find = ce::FindFirstFileW((folder + u"*.*").c_str(), &found);
  if (find == ce::INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & ce::FILE_ATTRIBUTE_DIRECTORY) continue;
    ce::DeleteFileW((folder + found.cFileName).c_str());
  } while (ce::FindNextFileW(find, &found));
  ce::FindClose(find);
}

void SetJobPrinter(JobPrinter* printer) { jobPrinter = printer; }

void PrintSpooledJobs() {
  if (jobPrinter == nullptr || jobPrinter->IsBusy()) return;
  // Many waiting jobs hold the timer up for long: the liveness file is kept
  // fresh between them, so that the watchdog does not end the program in the
  // middle of a job (which would remove that job at the next start).
  ce::DWORD lastLiveness = ce::GetTickCount();
  for (const Marker& marker : ListMarkers()) {
    if (ce::GetTickCount() - lastLiveness >= kLivenessRefreshMs) {
      WriteLivenessFile();
      lastLiveness = ce::GetTickCount();
    }
    const std::u16string markerPath = std::u16string(kSpoolInFolder) + u"\\" + marker.name;
    const std::u16string jobPath = markerPath.substr(0, markerPath.size() - 2);
    PrintJobFile(jobPath, KindOf(markerPath));
    ce::DeleteFileW(markerPath.c_str());
    if (Settings.debug != 0) KeepBackup(jobPath);
    ce::DeleteFileW(jobPath.c_str());
  }
}

}  // namespace spooler
