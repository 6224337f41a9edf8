// Whole host files for tests: read as they are, written with their folders.
#pragma once

#include <string>

namespace ce::testing {

// The bytes of the host file at `path`; empty when it cannot be read.
std::string ReadHostFile(const std::string& path);

// Writes `content` as the whole host file at `path`, making its folders.
void WriteHostFile(const std::string& path, const std::string& content);

}  // namespace ce::testing
