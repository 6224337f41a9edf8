// Pieces shared by the file calls.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/fs/fs.h"
#include "platform/kernel/device_path.h"

namespace ce::fs {

// Maps a device path; on failure sets the last error and returns false.
bool MapOrFail(LPCWSTR devicePath, std::string* hostPath,
               host::Wildcards wildcards = host::Wildcards::Refused);

// Sets the last error from errno, telling a missing folder
// (ERROR_PATH_NOT_FOUND) from a missing file (ERROR_FILE_NOT_FOUND).
void FailFromErrno(int error, const std::string& hostPath);

DWORD AttributesOf(const struct stat& info);
bool IsReadOnly(const struct stat& info);
std::int64_t ModificationNs(const struct stat& info);
std::int64_t AccessNs(const struct stat& info);

// Fills the find data of one entry from its host status.
void FillFindData(const struct stat& info, const std::u16string& name, WIN32_FIND_DATAW* data);

}  // namespace ce::fs
