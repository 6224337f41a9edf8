// engine_bench — prints a long job through the engine driver on the
// simulated S3C2410 and reports whether the motor keeps its full-speed step,
// how late the head transfers start, the lines per second and the CPU the
// process uses while printing and while idle.
//
//   engine_bench [--speed X]... [--lines N] [--idle-seconds S]
//
// Without --speed it measures at 1, 10 and 50. Lines are fed the way the
// port driver feeds them: batches of 20 slots, and on a full queue a poll of
// the engine state until 90 or fewer slots are queued (every 5 ms of
// simulated time, i.e. 5 ms / speed of host time).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drivers/realtime/engine_test_rig.h"

using realtime::testing::EngineRig;
using realtime::testing::Line;
using realtime::testing::PatternLine;
using realtime::testing::StepRecord;
using Clock = std::chrono::steady_clock;

namespace {

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Result {
  double speed;
  std::uint32_t lines;
  bool paperExact;
  std::size_t steps;
  std::size_t fullSpeedSteps;
  std::size_t offSpeedSteps;  // between the ramps, a step other than 900 counts
  std::size_t lateSteps;
  std::uint64_t mechJudged, mechLate, incompleteLines;  // the mechanism's own step record
  double worstLateUs, medianLateUs;                     // simulated µs
  double worstServiceUs, medianServiceUs;               // host µs the step's service held simulated time
  double p999ServiceUs;
  double linesPerSecond;
  double cpuPrinting, cpuIdle;
};

// Feeds `lines` pattern lines as the port driver does.
void Feed(EngineRig& rig, std::uint32_t lines, double speed) {
  const auto poll = std::chrono::microseconds(std::max<long>(50, long(5000 / speed)));
  for (std::uint32_t sent = 0; sent < lines;) {
    const std::uint32_t n = std::min<std::uint32_t>(20, lines - sent);
    std::vector<Line> batch;
    for (std::uint32_t i = 0; i < n; ++i) batch.push_back(PatternLine(sent + i));
    if (rig.QueueLines(batch) == realtime::RTT_RESULT_DONE) {
      sent += n;
      continue;
    }
    do std::this_thread::sleep_for(poll);
    while (rig.State().queued > 90);
  }
}

Result Measure(double speed, std::uint32_t lines, double idleSeconds) {
  Result r{};
  r.speed = speed;
  r.lines = lines;
  EngineRig rig(speed);

  // Idle: the threads poll sensors and the ADC, nothing prints.
  const double idleCpu0 = ProcessCpuSeconds();
  const auto idle0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
  r.cpuIdle = (ProcessCpuSeconds() - idleCpu0) / Seconds(Clock::now() - idle0);

  rig.mechanism().clearStepStats();
  const double cpu0 = ProcessCpuSeconds();
  const auto start = Clock::now();
  Feed(rig, lines, speed);
  rig.WaitIdle(std::chrono::minutes(10));
  const auto end = Clock::now();
  r.cpuPrinting = (ProcessCpuSeconds() - cpu0) / Seconds(end - start);

  const ce::mech::StepStats mech = rig.mechanism().stepStats();
  r.mechJudged = mech.judged;
  r.mechLate = mech.late;
  r.incompleteLines = rig.mechanism().state().incompleteLines;
  const std::vector<StepRecord> steps = rig.Steps();
  r.steps = steps.size();
  const std::vector<Line> head = rig.HeadOutput();
  r.paperExact = head.size() == lines;
  for (std::uint32_t i = 0; r.paperExact && i < lines; ++i) r.paperExact = head[i] == PatternLine(i);

  std::vector<double> late, service;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const StepRecord& s = steps[k];
    if (s.stepCounts == 900) ++r.fullSpeedSteps;
    if (k >= 13 && k + 12 < steps.size() && s.stepCounts != 900) ++r.offSpeedSteps;
    if (k + 1 == steps.size()) break;  // the last step starts no transfer
    const ce::soc::SimTime next = steps[k + 1].at;
    if (s.nextTransfer == ce::soc::kNever || s.nextTransfer >= next) ++r.lateSteps;
    if (s.nextTransfer != ce::soc::kNever) {
      late.push_back(double(s.nextTransfer - s.at) / 1000.0);
      service.push_back(double(s.hostService.count()) / 1000.0);
    }
  }
  auto quantile = [](std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
  };
  r.worstLateUs = quantile(late, 1.0);
  r.medianLateUs = quantile(late, 0.5);
  r.worstServiceUs = quantile(service, 1.0);
  r.medianServiceUs = quantile(service, 0.5);
  r.p999ServiceUs = quantile(service, 0.999);
  r.linesPerSecond = double(head.size()) / Seconds(end - start);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> speeds;
  std::uint32_t lines = 10000;
  double idleSeconds = 2.0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--speed" && i + 1 < argc)
      speeds.push_back(std::atof(argv[++i]));
    else if (arg == "--lines" && i + 1 < argc)
      lines = std::uint32_t(std::atol(argv[++i]));
    else if (arg == "--idle-seconds" && i + 1 < argc)
      idleSeconds = std::atof(argv[++i]);
    else {
      std::fprintf(stderr, "usage: engine_bench [--speed X]... [--lines N] [--idle-seconds S]\n");
      return 2;
    }
  }
  if (speeds.empty()) speeds = {1, 10, 50};
  if (lines < 30) lines = 30;

  bool ok = true;
  std::printf("%6s %7s %6s %8s %9s %5s %10s %10s %12s %12s %12s %9s %9s %9s\n", "speed", "lines", "paper",
              "steps", "off-speed", "late", "late max", "late med", "service max", "service p999",
              "service med", "lines/s", "cpu print", "cpu idle");
  for (double speed : speeds) {
    const Result r = Measure(speed, lines, idleSeconds);
    std::printf(
        "%6.0f %7u %6s %8zu %9zu %5zu %8.1fus %8.1fus %10.1fus %10.1fus %10.1fus %9.0f %8.1f%% %8.1f%%\n",
        r.speed, r.lines, r.paperExact ? "exact" : "WRONG", r.steps, r.offSpeedSteps, r.lateSteps,
        r.worstLateUs, r.medianLateUs, r.worstServiceUs, r.p999ServiceUs, r.medianServiceUs, r.linesPerSecond,
        100 * r.cpuPrinting, 100 * r.cpuIdle);
    std::printf("       mechanism: %llu steps judged, %llu late, %llu lines burned incomplete\n",
                (unsigned long long)r.mechJudged, (unsigned long long)r.mechLate,
                (unsigned long long)r.incompleteLines);
    if (!r.paperExact || r.lateSteps != 0 || r.mechLate != 0 || (r.speed == 1 && r.offSpeedSteps != 0))
      ok = false;
  }
  std::printf(
      "late: simulated time from a step's end to the start of the next head transfer;\n"
      "service: host time the step's interrupt service held simulated time.\n");
  return ok ? 0 : 1;
}
