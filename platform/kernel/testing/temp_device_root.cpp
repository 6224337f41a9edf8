/*
 * Builds a throwaway folder tree, hands it to SetDeviceRoot, and routes object store reads and
 * writes through the host file helpers.
 */
#include "platform/kernel/testing/temp_device_root.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "platform/kernel/device_root.h"
#include "platform/kernel/testing/host_files.h"

namespace ce::testing {

TempDeviceRoot::TempDeviceRoot() {
  std::string base = std::filesystem::temp_directory_path().string() + "/ploven-root-XXXXXX";
  // mkdtemp fills in the X's in place, so it needs a writable buffer, and path_ is copied only
  // afterwards.
  if (mkdtemp(base.data()) == nullptr) throw std::runtime_error("cannot make a temporary device root");
  path_ = base;
  std::filesystem::create_directories(path_ + "/objstore/ResidentFlash");
  std::filesystem::create_directories(path_ + "/run");
  std::filesystem::create_directories(path_ + "/paper");
  // Set last, once the folders exist.
  ce::host::SetDeviceRoot(path_);
}

TempDeviceRoot::~TempDeviceRoot() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDeviceRoot::WriteObjectStoreFile(const std::string& relativePath, const std::string& content) const {
  WriteHostFile(ObjectStore() + "/" + relativePath, content);
}

std::string TempDeviceRoot::ReadObjectStoreFile(const std::string& relativePath) const {
  return ReadHostFile(ObjectStore() + "/" + relativePath);
}

}  // namespace ce::testing
