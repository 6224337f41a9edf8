#include "spooler/core/spool_store.h"

#include <cstdio>
#include <string>

#include "platform/fs/fs.h"
#include "spooler/core/settings_file.h"
#include "spooler/core/text_lines.h"

namespace spooler {

ce::UINT nTick = 0;

unsigned ReadLastFileNumber() {
  std::FILE* file = ce::fopen(kFileNumberPath, "rt");
  if (file == nullptr) return 0;
  std::string line;
  ReadTextLine(file, &line);
  std::fclose(file);
  return ParseLeadingNumber(line.c_str());
}

void PrintSpooledJobs() {
  // FIXME: for every "IN\\*.f" marker, record LastDoc.txt, print the job
  // through beginJob / interpretJob / endJob, keep a backup with DEBUG and
  // delete marker and job.
}

void ClearSpoolIn() {
  // FIXME: delete every file matching "\ResidentFlash\KSPOOL\IN\*.*".
}

}  // namespace spooler
