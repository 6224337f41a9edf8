// Device paths onto host paths inside DeviceRoot()/objstore.
//
// "\" is the object store folder, "\ResidentFlash" its subfolder and so on.
// Each existing component is looked up without regard to case (the exact
// name first, then a scan of the folder); missing components keep the
// spelling given, so that new files get the name the program chose. No
// result lies outside the object store: ".." components, host absolute
// paths, drive letters and links that point out are refused.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/ce_types.h"

namespace ce::host {

enum class Wildcards { Refused, AllowedInLastComponent };

// ERROR_SUCCESS and the host path, or ERROR_ACCESS_DENIED (leaves the root),
// ERROR_INVALID_NAME (malformed), ERROR_FILENAME_EXCED_RANGE (too long).
DWORD MapDevicePath(std::u16string_view devicePath, std::string* hostPath,
                    Wildcards wildcards = Wildcards::Refused);

// The host folder of "\" (made when missing).
std::string ObjectStoreFolder();

// Case folding used for device names (ASCII, Latin-1 and Cyrillic letters).
char16_t FoldCase(char16_t c);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);

// Host errno onto the platform's error values.
DWORD ErrorFromErrno(int error);

}  // namespace ce::host
