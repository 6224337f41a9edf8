/*
 * Binary streams carry bytes unchanged in both directions, and a stream that failed to open reads
 * as an empty string.
 */
#include "platform/kernel/testing/host_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace ce::testing {

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteHostFile(const std::string& path, const std::string& content) {
  const std::filesystem::path file(path);
  // A bare name such as a.txt has no folder to create.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace ce::testing
