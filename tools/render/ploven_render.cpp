// ploven-render: prints a job file on a single-process device and writes the
// paper it comes out on.
//
//   ploven-render JOB OUT.png [--settings CFG.ini] [--speed X] [--keep-root DIR] [--trace FILE]
//   ploven-render --batch OUTDIR JOB... [--workers N] [--settings CFG.ini] [--speed X] [--keep-root DIR]
//                 [--trace FILE]
//
// The device is made for the run from the build's device template in a
// temporary root: the simulated SoC and print mechanism, REALTIME and PARSHIM
// loaded through the device manager, the printer port, and the spooler's
// printer context with PAGEDRV, all in this process. The job is printed as
// the print timer prints a spooled job. Each cut-off piece is one PNG: the
// first is OUT.png, further ones OUT-2.png, OUT-3.png, …; paper left on the
// roll when printing ends is the last piece, as at a device's shut-down.
// The run ends as soon as the printer has made the job's last step or cut.
//
// With --batch the jobs are printed one after another on the one device, as
// a running device prints jobs that come in one by one; the pieces of job
// NAME.prn are OUTDIR/NAME.png, OUTDIR/NAME-2.png, …, the paper left on the
// roll after each job torn off as its last piece. --workers N shares the
// jobs out among N such devices, each in a process of its own (default: one
// per four cores of the host, at most one per eight jobs); a job's paper does
// not depend on the jobs printed before it, so it is the same either way.
//
// --trace FILE writes what the interpreter did with the job as JSON (see
// spooler/render/job_trace_recorder.h); with --batch FILE holds an array
// of the jobs' traces, in order.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/registry_defaults.h"
#include "device/root_layout.h"
#include "drivers/realtime/rtt_interface.h"
#include "platform/devmgr/devmgr.h"
#include "platform/fs/fs.h"
#include "platform/gdi/printer_context.h"
#include "platform/kernel/device_clock.h"
#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_object.h"
#include "platform/mech/hardware.h"
#include "platform/prnport/prnport.h"
#include "spooler/base/printer_context.h"
#include "spooler/base/settings_file.h"
#include "spooler/program/main_window.h"
#include "spooler/program/upcalls.h"
#include "spooler/render/font_installation.h"
#include "spooler/render/job_context.h"
#include "spooler/render/job_framing.h"
#include "spooler/render/job_trace_recorder.h"
#include "spooler/render/page_surface.h"
#include "spooler/services/device_identity.h"
#include "spooler/webadmin/web_pages.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  std::vector<std::string> jobs;
  std::string out;  // the first piece's file, or the folder of a batch
  bool batch = false;
  std::string settings;
  std::string keepRoot;
  std::string trace;
  double speed = 20;
  unsigned workers = 0;     // 0: chosen from the host's cores and the number of jobs
  bool traceParts = false;  // a worker's trace: each job's, ended by a NUL
};

int Usage() {
  std::fprintf(
      stderr,
      "usage: ploven-render JOB OUT.png [--settings CFG.ini] [--speed X] [--keep-root DIR] [--trace FILE]\n"
      "       ploven-render --batch OUTDIR JOB... [--workers N] [--settings CFG.ini] [--speed X]\n"
      "                     [--keep-root DIR] [--trace FILE]\n"
      "  prints JOB on a single-process device and writes the paper as OUT.png\n"
      "  (further cut pieces as OUT-2.png, OUT-3.png, ...); --batch prints the jobs\n"
      "  one after another and writes the paper of NAME.prn as OUTDIR/NAME.png, ...\n"
      "  --settings  the device's settings file (default: the factory CFG.ini)\n"
      "  --speed     simulated hardware time factor, 0 < X <= 1000 (default 20)\n"
      "  --workers   print a batch on N devices at once (default: by the host's cores;\n"
      "              1 with --keep-root)\n"
      "  --keep-root make the device in DIR (new or empty) and keep it\n"
      "  --trace     write what the interpreter did with the job (JSON; with --batch an array)\n");
  return 2;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  std::vector<std::string> positional;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    auto value = [&](std::string* into) {
      if (k + 1 >= argc) return false;
      *into = argv[++k];
      return true;
    };
    std::string text;
    if (arg == "--settings") {
      if (!value(&options->settings)) return false;
    } else if (arg == "--batch") {
      options->batch = true;
    } else if (arg == "--trace") {
      if (!value(&options->trace)) return false;
    } else if (arg == "--keep-root") {
      if (!value(&options->keepRoot)) return false;
    } else if (arg == "--workers") {
      if (!value(&text)) return false;
      char* end = nullptr;
      const long n = std::strtol(text.c_str(), &end, 10);
      if (*end != '\0' || n < 1 || n > 64) return false;
      options->workers = static_cast<unsigned>(n);
    } else if (arg == "--speed") {
      if (!value(&text)) return false;
      char* end = nullptr;
      options->speed = std::strtod(text.c_str(), &end);
      if (*end != '\0' || !(options->speed > 0 && options->speed <= 1000)) return false;
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  if (options->batch) {
    if (positional.size() < 2) return false;
    options->out = positional[0];
    options->jobs.assign(positional.begin() + 1, positional.end());
    return true;
  }
  if (positional.size() != 2) return false;
  options->jobs = {positional[0]};
  options->out = positional[1];
  return true;
}

std::string BinFolder() {
  if (const char* bin = std::getenv("PLOVEN_BIN"); bin != nullptr && *bin != '\0') return bin;
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error).parent_path().string();
}

// The pieces of paper in the folder, in the order they were printed.
std::vector<fs::path> Pieces(const std::string& folder) {
  std::vector<fs::path> pieces;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".png" && entry.path().filename().string()[0] != '.' &&
        entry.path().filename() != "roll.png") {
      pieces.push_back(entry.path());
    }
  }
  std::sort(pieces.begin(), pieces.end());
  return pieces;
}

std::string PieceName(const std::string& out, std::size_t index) {
  if (index == 0) return out;
  const fs::path path(out);
  return (path.parent_path() /
          (path.stem().string() + "-" + std::to_string(index + 1) + path.extension().string()))
      .string();
}

// Waits until the printer has done all it was given: PARSHIM's SpoolerThread
// waits for its next print block (its ring went to the engine), the engine
// holds no slot and is neither printing, cutting nor pulsing, and the motor
// and the cutter are off. Nothing arrives after the job, so this is its last
// step or cut. Polls every 100 us of host time, up to `limit`.
bool WaitUntilPrinted(ce::mech::Mechanism& mechanism, std::chrono::seconds limit) {
  using Clock = std::chrono::steady_clock;
  const ce::HANDLE startPrint = ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, u"SpoolerStartPrint");
  const ce::HANDLE engine =
      ce::CreateFileW(u"RTT1:", ce::GENERIC_READ, 0, nullptr, ce::OPEN_EXISTING, 0, nullptr);
  auto engineIdle = [&] {
    ce::BYTE out[1 + sizeof(realtime::RTT_STATE)] = {};
    ce::DWORD returned = 0;
    if (!ce::DeviceIoControl(engine, realtime::IOCTL_RTT_GETSTATE, nullptr, 0, out, sizeof out, &returned,
                             nullptr))
      return false;
    realtime::RTT_STATE state;
    std::memcpy(&state, out + 1, sizeof state);
    return state.queued == 0 && state.activity == 0;
  };
  auto still = [&] {
    const ce::mech::MechanismState s = mechanism.state();
    return !s.motorEnergised && !s.cutterRunning;
  };
  const auto deadline = Clock::now() + limit;
  bool done = false;
  while (!done && Clock::now() < deadline) {
    done = ce::host::IsIdlyAwaited(startPrint) && engineIdle() && still();
    if (!done) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (engine != ce::INVALID_HANDLE_VALUE) ce::CloseHandle(engine);
  if (startPrint != nullptr) ce::CloseHandle(startPrint);
  return done;
}

class TemporaryRoot {
 public:
  explicit TemporaryRoot(const std::string& kept) {
    if (!kept.empty()) {
      path_ = fs::absolute(kept).string();
      return;
    }
    char pattern[] = "/tmp/ploven-render-XXXXXX";
    if (const char* made = mkdtemp(pattern); made != nullptr) path_ = made, remove_ = true;
  }
  ~TemporaryRoot() { remove(); }
  // Removes a root made for the run; a kept one stays.
  void remove() {
    std::error_code error;
    if (remove_) fs::remove_all(path_, error);
    remove_ = false;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool remove_ = false;
};

bool ReadJob(const std::string& path, std::vector<char>* job) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  job->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

// Simulated time stands still while the spooler works on a job, so that
// the engine gets the job's bands as a device whose spooler is far quicker
// than its motor gets them (a running device at speed 1), whatever the
// speed: at a high speed a band that comes late would otherwise stop the
// motor between bands, and the ramp would change the burn of the next lines.
// A job long enough to fill the port's ring would wait for the engine for
// ever; the hold is let go after `limit` of host time.
class SpoolerTakesNoTime {
 public:
  SpoolerTakesNoTime(ce::soc::Soc& soc, std::chrono::milliseconds limit) : soc_(soc) {
    soc_.beginBurst();
    guard_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      done_.wait_for(lock, limit, [this] { return finished_; });
      soc_.endBurst();
    });
  }
  ~SpoolerTakesNoTime() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    guard_.join();
  }
  SpoolerTakesNoTime(const SpoolerTakesNoTime&) = delete;
  SpoolerTakesNoTime& operator=(const SpoolerTakesNoTime&) = delete;

 private:
  ce::soc::Soc& soc_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread guard_;
};

// Prints one job as the print timer prints a spooled job; false when the
// printer did not finish it.
bool PrintJob(const std::vector<char>& job, ce::host::Hardware& hardware) {
  if (!job.empty() && spooler::beginJob(spooler::render.jobContext, static_cast<unsigned>(job.size()))) {
    const SpoolerTakesNoTime hold(hardware.soc(), std::chrono::milliseconds(2000));
    std::copy_n(job.begin(), spooler::render.jobContext.length, spooler::render.jobContext.data);
    spooler::interpretJob(spooler::render.jobContext);
    spooler::endJob(spooler::render.jobContext);
  }
  return WaitUntilPrinted(hardware.mechanism(), std::chrono::seconds(300));
}

// Moves the pieces in the paper folder to `out`, `out`-2, …; false when one
// could not be written.
bool DeliverPieces(const std::string& paperFolder, const std::string& out) {
  const std::vector<fs::path> pieces = Pieces(paperFolder);
  if (pieces.empty()) std::printf("no paper\n");
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::string name = PieceName(out, k);
    std::error_code error;
    fs::rename(pieces[k], name, error);
    if (error) {  // another file system: copied
      error.clear();
      fs::copy_file(pieces[k], name, fs::copy_options::overwrite_existing, error);
      if (error) {
        std::fprintf(stderr, "ploven-render: cannot write %s\n", name.c_str());
        return false;
      }
      fs::remove(pieces[k], error);
    }
    std::printf("%s (%s)\n", name.c_str(), pieces[k].filename().string().c_str());
  }
  return true;
}

// How many devices print a batch: one per four cores and eight jobs.
unsigned WorkerCount(const Options& options) {
  if (!options.batch || !options.keepRoot.empty()) return 1;
  if (options.workers != 0) return std::min<unsigned>(options.workers, unsigned(options.jobs.size()));
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<unsigned>(std::min<unsigned>(cores / 4, unsigned(options.jobs.size() / 8)), 1u, 16u);
}

// Shares the batch out among `workers` processes forked here, before this
// process starts anything: each prints a run of the jobs on its own device.
// Returns false in a worker, whose `options` and `jobs` are then its share,
// its output going to a file of its own; in this process it waits for them,
// writes their output in the order of the jobs and ends with the worst of
// their exit codes.
bool RunWorkers(unsigned workers, Options& options, std::vector<std::vector<char>>& jobs) {
  struct Worker {
    pid_t pid = -1;
    std::FILE* output = nullptr;
    std::string trace;
  };
  std::vector<Worker> running(workers);
  char folder[] = "/tmp/ploven-render-batch-XXXXXX";
  if (!options.trace.empty() && mkdtemp(folder) == nullptr) {
    std::fprintf(stderr, "ploven-render: no folder for the traces\n");
    std::exit(1);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const std::size_t total = jobs.size();
  for (unsigned w = 0; w < workers; ++w) {
    Worker& worker = running[w];
    worker.output = std::tmpfile();
    if (!options.trace.empty()) worker.trace = std::string(folder) + "/" + std::to_string(w);
    worker.pid = worker.output != nullptr ? fork() : -1;
    if (worker.pid < 0) {
      std::fprintf(stderr, "ploven-render: cannot start a worker\n");
      std::exit(1);
    }
    if (worker.pid == 0) {
      const std::size_t first = total * w / workers, last = total * (w + 1) / workers;
      options.jobs =
          std::vector<std::string>(options.jobs.begin() + long(first), options.jobs.begin() + long(last));
      jobs = std::vector<std::vector<char>>(std::make_move_iterator(jobs.begin() + long(first)),
                                            std::make_move_iterator(jobs.begin() + long(last)));
      options.trace = worker.trace;
      options.traceParts = !worker.trace.empty();
      dup2(fileno(worker.output), STDOUT_FILENO);
      return false;
    }
  }
  int status = 0;
  for (Worker& worker : running) {
    int code = 0;
    if (waitpid(worker.pid, &code, 0) != worker.pid || !WIFEXITED(code)) {
      status = std::max(status, 1);
    } else {
      status = std::max(status, WEXITSTATUS(code));
    }
  }
  std::string traces;
  std::size_t traceCount = 0;
  for (Worker& worker : running) {
    std::rewind(worker.output);
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, worker.output)) > 0;)
      std::fwrite(buffer, 1, n, stdout);
    std::fclose(worker.output);
    if (worker.trace.empty()) continue;
    std::ifstream file(worker.trace, std::ios::binary);
    const std::string parts((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (std::size_t at = 0, end; (end = parts.find('\0', at)) != std::string::npos; at = end + 1) {
      traces += (traceCount++ == 0 ? "\n" : ",\n") + parts.substr(at, end - at);
    }
  }
  if (!options.trace.empty()) {
    std::error_code error;
    fs::remove_all(folder, error);
    std::ofstream file(options.trace, std::ios::binary);
    if (!(file << "[" << traces << "\n]\n") || !file.flush()) {
      std::fprintf(stderr, "ploven-render: cannot write %s\n", options.trace.c_str());
      status = 1;
    } else {
      std::printf("%s (trace)\n", options.trace.c_str());
    }
  }
  std::fflush(stdout);
  std::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return Usage();

  std::vector<std::vector<char>> jobs(options.jobs.size());
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    if (!ReadJob(options.jobs[k], &jobs[k])) {
      std::fprintf(stderr, "ploven-render: cannot read %s\n", options.jobs[k].c_str());
      return 1;
    }
  }
  if (options.batch) {
    std::error_code error;
    fs::create_directories(options.out, error);
    if (!fs::is_directory(options.out)) {
      std::fprintf(stderr, "ploven-render: cannot make the folder %s\n", options.out.c_str());
      return 1;
    }
    if (const unsigned workers = WorkerCount(options); workers > 1) RunWorkers(workers, options, jobs);
  }

  const std::string bin = BinFolder();
  TemporaryRoot root(options.keepRoot);
  std::string error;
  if (root.path().empty() || !device::CheckRootFolder(root.path(), &error)) {
    std::fprintf(stderr, "ploven-render: no device root: %s\n", error.c_str());
    return 1;
  }
  // The spooler and the drivers replace files of "\Windows" only whole: a
  // root of one run links the template's fonts there instead of copying
  // megabytes. A kept root gets copies (a later device may write them).
  const device::PowerOnResult power =
      device::PowerOn(root.path(), bin + "/device-template",
                      options.keepRoot.empty() ? device::RomFiles::kLinked : device::RomFiles::kCopied);
  if (!power.ok) {
    std::fprintf(stderr, "ploven-render: %s\n", power.error.c_str());
    return 1;
  }
  const device::RootPaths paths = device::PathsOf(root.path());
  ce::host::SetDeviceRoot(root.path());
  // A root made for the run is removed after it: its writes need not reach the disk.
  ce::host::SetScratchRoot(options.keepRoot.empty());
  ce::host::StartDeviceClock(options.speed);  // the spooler's and drivers' waits run at the device's speed
  if (!device::WriteRegistryDefaults("127.0.0.1", &error)) {
    std::fprintf(stderr, "ploven-render: registry: %s\n", error.c_str());
    return 1;
  }
  if (!options.settings.empty()) {
    std::error_code copyError;
    fs::copy_file(options.settings, paths.flash + "/CFG.ini", fs::copy_options::overwrite_existing,
                  copyError);
    if (copyError) {
      std::fprintf(stderr, "ploven-render: cannot read %s\n", options.settings.c_str());
      return 1;
    }
  }

  auto hardware = ce::host::Hardware::Start({.speed = options.speed, .panel = false}, error);
  if (!hardware) {
    std::fprintf(stderr, "ploven-render: hardware: %s\n", error.c_str());
    return 1;
  }
  if (!ce::host::LoadDeviceDrivers(bin)) {
    std::fprintf(stderr, "ploven-render: the drivers in %s did not load\n", bin.c_str());
    return 1;
  }
  auto port = ce::host::PrinterPortServer::Start();
  if (!port) {
    std::fprintf(stderr, "ploven-render: the printer port did not start\n");
    return 1;
  }
  ce::host::SetPrinterDriverFolder(bin);

  // The spooler's start-up steps that decide what reaches the paper.
  spooler::RegisterUpcalls();
  spooler::CopyDriverFiles();
  spooler::shared.nLogoFileCount = spooler::ScanLogoFiles();
  spooler::ReadSettings();
  if (spooler::openPrinter() < 0) {
    std::fprintf(stderr, "ploven-render: no printer (PAGEDRV did not load)\n");
    return 1;
  }
  spooler::CreatePageSurface();
  spooler::installFonts();

  std::vector<std::string> traces;
  std::size_t current = 0;
  spooler::JobTraceRecorder recorder([&](const std::string& trace, std::int64_t) { traces.push_back(trace); },
                                     [&] { return fs::path(options.jobs[current]).stem().string(); });
  if (!options.trace.empty()) spooler::render.pJobObserver = &recorder;

  // Everything is written once the last piece and the trace are: the
  // process ends there, without unloading the drivers (their threads end
  // only at their next poll, which takes longer than a receipt).
  auto leave = [&](int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    root.remove();
    std::_Exit(code);
  };
  int status = 0;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    current = k;
    if (!PrintJob(jobs[k], *hardware)) {
      std::fprintf(stderr, "ploven-render: the printer did not finish %s\n", options.jobs[k].c_str());
      status = 1;
    }
    // The paper left on the roll is torn off as the job's last piece, as at
    // a device's shut-down.
    hardware->mechanism().finish();
    const std::string out = options.batch
                                ? (fs::path(options.out) / fs::path(options.jobs[k]).stem()).string() + ".png"
                                : options.out;
    if (!DeliverPieces(paths.paper, out)) leave(1);
  }

  spooler::render.pJobObserver = nullptr;
  if (!options.trace.empty()) {
    std::string text;
    if (options.traceParts) {
      for (const std::string& trace : traces) text += trace + '\0';
    } else if (options.batch) {
      text = "[";
      for (std::size_t k = 0; k < traces.size(); ++k) text += (k == 0 ? "\n" : ",\n") + traces[k];
      text += "\n]\n";
    } else {
      text = traces.empty() ? "null\n" : traces.front() + "\n";
    }
    std::ofstream file(options.trace, std::ios::binary);
    if (!(file << text) || !file.flush()) {
      std::fprintf(stderr, "ploven-render: cannot write %s\n", options.trace.c_str());
      leave(1);
    }
    if (!options.traceParts) std::printf("%s (trace)\n", options.trace.c_str());
  }
  leave(status);
}
