// Reading 8-bit text files line by line, whatever their content.
#pragma once

#include <cstdio>
#include <string>

namespace spooler {

// Reads one whole line of any length into `line`, with its line feed when it
// has one; a CR before the line feed is dropped, as the device's text mode
// does. Returns false at the end of the file when nothing was read.
bool ReadTextLine(std::FILE* file, std::string* line);

// True when `line` begins with `prefix`.
bool StartsWith(const std::string& line, const char* prefix);

}  // namespace spooler
