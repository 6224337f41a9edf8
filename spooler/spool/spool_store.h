// The spool folder "\ResidentFlash\KSPOOL": every job, whatever its source,
// is stored as a numbered job file in IN, and a one-byte marker "n.f" made
// after the job file is complete says that it may be printed. The print
// timer prints the marked jobs, keeps a backup copy with DEBUG, and deletes
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/ce_types.h"

namespace spooler {

inline constexpr char16_t kSpoolFolder[] = u"\\ResidentFlash\\KSPOOL";
inline constexpr char16_t kSpoolInFolder[] = u"\\ResidentFlash\\KSPOOL\\IN";
inline constexpr char16_t kSpoolOutFolder[] = u"\\ResidentFlash\\KSPOOL\\OUT";
inline constexpr char16_t kSpoolBackupFolder[] = u"\\ResidentFlash\\KSPOOL\\BACKUP";
inline constexpr char kFileNumberPath[] = "\\ResidentFlash\\FileNumber.txt";
inline constexpr char kLastDocPath[] = "\\ResidentFlash\\LastDoc.txt";
inline constexpr char kNetworkTempPath[] = "\\temp1";
inline constexpr char kSerialTempPath[] = "\\temp2";
// The most of a job that can print (the job buffer); intake stores no more.
inline constexpr std::size_t kStoredJobLimit = 524288;
// Backups are numbered 1 … 5 in rotation.
inline constexpr int kBackupCount = 5;

// Number of the last job file, from the first line of FileNumber.txt; 0 when
// the file is missing, empty or not a number.
unsigned ReadLastFileNumber();

// Draws the next job number: the number in FileNumber.txt plus one, passing
// over numbers whose job file or marker is still in the input folder (so a
// lost or damaged FileNumber.txt never overwrites a waiting job), and writes
// it back. Drawing is serialised across threads.
unsigned NextFileNumber();

// Device paths of job n and of its marker.
std::u16string JobFilePath(unsigned number);
std::u16string JobMarkerPath(unsigned number);

// What a job is, written as the one byte of its marker: a job received from
// a host ("1"), or the front panel's own printout ("M", printed in
// Windows-1251 whatever its escape sequences, the interpreter's
// menuPrintout). The job carries its kind so that jobs printed before it
// cannot take its marking, and a restart keeps it.
enum class JobKind { kReceived, kMenuPrintout };
inline constexpr char kReceivedJobMark = '1';
inline constexpr char kMenuPrintoutMark = 'M';

// Store a new job: a memory block, "\temp1" less its first `skip` bytes, or
// the serial intake's "\temp2" (which goes to the peers instead when
// BCPRINT asks for it). Each returns the job number, 0 when no job file
// could be made.
unsigned SpoolBuffer(const void* data, std::size_t length, JobKind kind = JobKind::kReceived);
unsigned SpoolFromTemp(std::size_t skip);
unsigned SpoolSerialJob(std::size_t skip);
// Store the content of the file at device path `source` less its first
// `skip` bytes as a new job.
unsigned SpoolFromFile(const char* source, std::size_t skip);

// Deletes every file of the spool input folder.
void ClearSpoolIn();

// Removes the job files in IN that have no marker, each with the event-log
// line "REMV" and its path: a job whose store was cut short (its sender was
// never told it was stored), or one that was in print on a full flash when
// the program stopped (its marker goes before it prints when LastDoc.txt
// cannot be written). Run at the start, before the intake threads.
void RemoveUnmarkedJobs();

// What prints a spooled job: the render's job context, registered by the
// program at start-up.
class JobPrinter {
 public:
  virtual ~JobPrinter() = default;
  // True while a job is open; no spooled job is started then.
  virtual bool IsBusy() const = 0;
  // Opens a job for a job file of `fileSize` bytes. Returns the memory to
  // read the job into and sets `*length` to the bytes it takes, or returns
  // nullptr when no job could be opened.
  virtual std::uint8_t* OpenJob(long fileSize, unsigned* length) = 0;
  // Prints the first `length` bytes of the opened job and closes it.
  virtual void PrintJob(unsigned length, JobKind kind) = 0;
};

// The printer of spooled jobs; nullptr (the start) leaves every job waiting.
void SetJobPrinter(JobPrinter* printer);

// Prints and disposes of every marked job, in ascending job number, each as
// the kind its marker says (a marker of any other content is a received
// job); returns at once while a job is open or no job printer is registered.
void PrintSpooledJobs();

}  // namespace spooler
