// Copying host files with the host's own error. std::filesystem::copy_file
// reports a full disk as "Input/output error" when it falls back from the
// kernel's copy to its stream copy; these report "No space left on device".
#pragma once

#include <filesystem>
#include <system_error>

namespace device {

// Copies the bytes of `from` onto `to` (made, or cut and rewritten) with the
// source's permission bits. On failure `ec` holds the errno of the step that
// failed and `to` may hold part of the bytes.
bool CopyHostFile(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Copies the folders and regular files under `from` into `to` (made).
bool CopyHostTree(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

}  // namespace device
