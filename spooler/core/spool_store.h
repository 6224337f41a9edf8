// The spool folder "\ResidentFlash\KSPOOL" and the one-second print timer.
#pragma once

#include "platform/base/ce_types.h"

namespace spooler {

inline constexpr char16_t kSpoolFolder[] = u"\\ResidentFlash\\KSPOOL";
inline constexpr char16_t kSpoolInFolder[] = u"\\ResidentFlash\\KSPOOL\\IN";
inline constexpr char16_t kSpoolOutFolder[] = u"\\ResidentFlash\\KSPOOL\\OUT";
inline constexpr char16_t kSpoolBackupFolder[] = u"\\ResidentFlash\\KSPOOL\\BACKUP";
inline constexpr char kFileNumberPath[] = "\\ResidentFlash\\FileNumber.txt";
inline constexpr char kLastDocPath[] = "\\ResidentFlash\\LastDoc.txt";

// Ticks of the print timer since start.
extern ce::UINT nTick;

// Number of the last job file, from the first line of FileNumber.txt; 0 when
// the file is missing, empty or not a number.
unsigned ReadLastFileNumber();

// Deletes every file of the spool input folder.
void ClearSpoolIn();

// Prints and disposes of every marked job.
void PrintSpooledJobs();

}  // namespace spooler
