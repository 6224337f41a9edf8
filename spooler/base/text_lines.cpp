/*
 * Splits a stdio stream into lines and tests how a line begins.
 */
#include "spooler/base/text_lines.h"

#include <cstring>

namespace spooler {

bool ReadTextLine(std::FILE* file, std::string* line) {
  line->clear();
  // An int keeps EOF distinct from the byte 0xFF, which is valid content.
  int c;
  while ((c = std::getc(file)) != EOF) {
    if (c == '\n') {
      if (!line->empty() && line->back() == '\r') line->pop_back();
      line->push_back('\n');
      return true;
    }
    line->push_back(static_cast<char>(c));
  }
  return !line->empty();
}

bool StartsWith(const std::string& line, const char* prefix) {
  return line.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace spooler
