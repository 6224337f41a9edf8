#include "platform/kernel/testing/temp_device_root.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/kernel/device_root.h"

namespace ce::testing {

TempDeviceRoot::TempDeviceRoot() {
  std::string base = std::filesystem::temp_directory_path().string() + "/ploven-root-XXXXXX";
  if (mkdtemp(base.data()) == nullptr) throw std::runtime_error("cannot make a temporary device root");
  path_ = base;
  std::filesystem::create_directories(path_ + "/objstore/ResidentFlash");
  std::filesystem::create_directories(path_ + "/run");
  std::filesystem::create_directories(path_ + "/paper");
  ce::host::SetDeviceRoot(path_);
}

TempDeviceRoot::~TempDeviceRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDeviceRoot::WriteObjectStoreFile(const std::string& relativePath, const std::string& content) const {
  std::filesystem::path file = std::filesystem::path(ObjectStore()) / relativePath;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace ce::testing
