// A fresh temporary device root for a test.
//
//   ce::testing::TempDeviceRoot root;   // made, and set with SetDeviceRoot
//   root.Path()                          // its host path
//   root.ObjectStore()                   // root.Path() + "/objstore"
//
// The folder holds objstore/ (with ResidentFlash) and run/, and is removed
// with everything in it when the object goes.
#pragma once

#include <string>

namespace ce::testing {

class TempDeviceRoot {
 public:
  TempDeviceRoot();
  ~TempDeviceRoot();
  TempDeviceRoot(const TempDeviceRoot&) = delete;
  TempDeviceRoot& operator=(const TempDeviceRoot&) = delete;

  const std::string& Path() const { return path_; }
  std::string ObjectStore() const { return path_ + "/objstore"; }
  // Writes a host file inside the object store ("ResidentFlash/CFG.ini"),
  // making its folders.
  void WriteObjectStoreFile(const std::string& relativePath, const std::string& content) const;
  // The bytes of a host file inside the object store; empty when it cannot
  // be read.
  std::string ReadObjectStoreFile(const std::string& relativePath) const;

 private:
  std::string path_;
};

}  // namespace ce::testing
