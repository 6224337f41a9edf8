// Where the device lives on the host: PLOVEN_ROOT or SetDeviceRoot.
#include "platform/kernel/device_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace ce::host {

namespace {

std::mutex g_rootMutex;
// Null until a root is chosen. What it points to is never freed, so readers can follow it without
// taking the lock.
std::atomic<const std::string*> g_root{nullptr};

// Every root set is kept (never freed) so that references handed out stay valid.
const std::string* KeepRoot(std::string path) {
  // Both callers hold g_rootMutex, which guards this vector. Each string has its own allocation,
  // so growth of the vector moves no string.
  static auto* kept = new std::vector<std::unique_ptr<std::string>>;
  kept->push_back(std::make_unique<std::string>(std::move(path)));
  return kept->back().get();
}
std::atomic<unsigned> g_generation{1};

// "/data/dev//" becomes "/data/dev"; the size test keeps a lone "/" from turning into an empty
// path.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// With /work as working directory, "device-root" becomes "/work/device-root", so a later change of
// directory does not move the root.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr) return path;
  return std::string(buffer) + "/" + path;
}

}  // namespace

const std::string& DeviceRoot() {
  if (const std::string* root = g_root.load()) return *root;
  std::lock_guard lock(g_rootMutex);
  // Another thread may have set a root between the first load and the lock; without this second
  // look its choice would be replaced.
  if (const std::string* root = g_root.load()) return *root;
  const char* fromEnvironment = std::getenv("PLOVEN_ROOT");
  std::string path;
  if (fromEnvironment != nullptr && fromEnvironment[0] != 0) {
    path = fromEnvironment;
  } else {
    path = "device-root";
    std::fprintf(stderr, "ploven: PLOVEN_ROOT is not set; using ./device-root\n");
  }
  const std::string* root = KeepRoot(WithoutTrailingSlash(Absolute(path)));
  g_root.store(root);
  return *root;
}

void SetDeviceRoot(const std::string& hostPath) {
  std::lock_guard lock(g_rootMutex);
  g_root.store(KeepRoot(WithoutTrailingSlash(Absolute(hostPath))));
  // Raised after the new root is stored, so whoever sees the new count also gets the new root.
  g_generation.fetch_add(1);
}

unsigned DeviceRootGeneration() {
  DeviceRoot();
  return g_generation.load();
}

namespace {
std::atomic<bool> g_scratch{false};
}  // namespace

void SetScratchRoot(bool scratch) { g_scratch.store(scratch, std::memory_order_relaxed); }

bool IsScratchRoot() { return g_scratch.load(std::memory_order_relaxed); }

std::string RunFolder() {
  std::string run = DeviceRoot() + "/run";
  ::mkdir(DeviceRoot().c_str(), 0755);
  ::mkdir(run.c_str(), 0755);
  return run;
}

}  // namespace ce::host
