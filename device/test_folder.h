// A fresh temporary folder for a test, removed with everything in it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include "platform/kernel/testing/host_files.h"

namespace device::testing {

// Not to be copied: the destructor of each copy would remove the same folder.
class TestFolder {
 public:
  TestFolder() {
    // mkdtemp replaces the X's in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "ploven-device-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TestFolder() {
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

using ce::testing::ReadHostFile;
using ce::testing::WriteHostFile;

}  // namespace device::testing
