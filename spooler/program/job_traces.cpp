#include "spooler/program/job_traces.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/fs/fs.h"
#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel.h"
#include "spooler/render/job_trace_recorder.h"
#include "spooler/render/render_state.h"
#include "spooler/spool/spool_store.h"

namespace spooler {
namespace {

// The number of the spooled job being printed: the last part of the path
// in LastDoc.txt, which the print timer writes before the job and removes
// after it. Anything else is no spooled job.
std::string SpooledJobNumber() {
  std::FILE* file = ce::fopen(kLastDocPath, "rt");
  if (file == nullptr) return {};
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return {};
  std::string path = line;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r' || path.back() == ' ')) path.pop_back();
  const std::string number = path.substr(path.find_last_of('\\') + 1);
  if (number.empty() || number.size() > 12 || number.find_first_not_of("0123456789") != std::string::npos)
    return {};
  return number;
}

// Written under a temporary name and renamed, so that a reader never sees
// half a trace.
void WriteTrace(const std::string& trace, std::int64_t endedMs, const std::string& job) {
  const std::string folder = ce::host::DeviceRoot() + "/paper/trace";
  ::mkdir((ce::host::DeviceRoot() + "/paper").c_str(), 0755);
  ::mkdir(folder.c_str(), 0755);
  const std::string path =
      folder + "/" + std::to_string(endedMs) + "-" + (job.empty() ? "job" : job) + ".json";
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return;
  const bool written = std::fwrite(trace.data(), 1, trace.size(), file) == trace.size();
  if (std::fclose(file) == 0 && written)
    std::rename(temporary.c_str(), path.c_str());
  else
    std::remove(temporary.c_str());
}

}  // namespace

void InstallJobTraces() {
  static std::string currentJob;
  static std::unique_ptr<JobTraceRecorder> recorder = std::make_unique<JobTraceRecorder>(
      [](const std::string& trace, std::int64_t endedMs) { WriteTrace(trace, endedMs, currentJob); },
      [] {
        currentJob = SpooledJobNumber();
        return currentJob;
      });
  render.pJobObserver = recorder.get();
}

}  // namespace spooler
