// WritePrivateFile against a bare write + fsync + rename of the same bytes in the same folder.
//
// fsync time swings with other disk traffic, so the two are measured in the same iteration,
// in alternating order, and compared by their medians (goal: ratio at most 1.2).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/private_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times a private file write and a plain atomic replace back to back, so both meet similar disk
// conditions. Each iteration runs both, swapping which goes first, and collects their times in two
// lists. The medians and their ratio are reported as counters, while the library's own time column
// covers the pair together. Both sides write into one temporary folder, removed at the end.
std::string MakeFolder() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tolv-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

bool BareWrite(const std::string& tmp, const std::string& target, const std::string& data) {
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A short write counts as failure. The fsync precedes the rename, so the target name does not
  // point at data that has yet to reach the disk.
  bool ok =
      write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && fsync(fd) == 0;
  // close stands first so that it runs even after a failed write.
  ok = close(fd) == 0 && ok;
  return ok && rename(tmp.c_str(), target.c_str()) == 0;
}

// Takes a copy because nth_element reorders it. An even count yields the upper middle value: {1,
// 2, 3, 4} gives 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

void BM_PrivateVsBare(benchmark::State& state) {
  std::string dir = MakeFolder();
  std::string data(static_cast<size_t>(state.range(0)), 'x');
  std::string ours_target = dir + "/private.bin", bare_target = dir + "/bare.bin",
              bare_tmp = dir + "/bare.tmp";
  std::vector<double> ours, bare;
  bool flip = false;
  for (auto _ : state) {
    for (int step = 0; step < 2; ++step) {
      // With flip false, step 0 runs the private write and step 1 the bare one; with flip true the
      // order is reversed.
      bool run_ours = (step == 0) != flip;
      auto t0 = Clock::now();
      bool ok = run_ours ? tolv::base::WritePrivateFile(ours_target, data).has_value()
                         : BareWrite(bare_tmp, bare_target, data);
      double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      if (!ok) state.SkipWithError("write failed");
      (run_ours ? ours : bare).push_back(us);
    }
    flip = !flip;
  }
  double mo = Median(ours), mb = Median(bare);
  state.counters["private_us"] = mo;
  state.counters["bare_us"] = mb;
  state.counters["ratio"] = mb > 0 ? mo / mb : 0;
  // Two writes per iteration: at 4096 bytes, each iteration counts 8192.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * state.range(0));
  std::filesystem::remove_all(dir);
}

// Runs at 4 KiB and 1 MiB. Wall time is used because fsync mostly waits, which CPU time would
// miss.
BENCHMARK(BM_PrivateVsBare)->Arg(4 << 10)->Arg(1 << 20)->MinTime(3.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
