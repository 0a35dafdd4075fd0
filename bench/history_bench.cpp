// One local-history capture (which lists and trims the whole store) in a store that already
// holds 1,000 or 10,000 entries of other items.
//
// Goal: a capture at 10,000 entries costs at most 3x a capture at 1,000. fsync time swings
// with other disk traffic, so both sizes are measured in the same run, alternating, and
// compared by their medians; the first capture of a store (which reads every manifest once)
// is reported on its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/hash.h"
#include "history/entry.h"
#include "history/store.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace history = tolv::history;

std::string MakeFolder() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tolv-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

void WriteFile(const std::string& path, const std::string& data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    std::abort();
  }
  close(fd);
}

// A vault whose store holds `n` entries of distinct items, written directly (no fsync), each a
// 1 KiB body captured just now so that neither age nor count trims them.
std::string MakeVault(int n) {
  std::string root = MakeFolder();
  std::string store = root + "/.tolv/local-history";
  std::filesystem::create_directories(store);
  const std::string body(1024, 'b');
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  for (int i = 0; i < n; ++i) {
    history::Entry e;
    e.id = tolv::base::RandomHex(16);
    e.name = "personal/post/doc-" + std::to_string(i) + ".md";
    e.reason = std::string(history::kReasonEdit);
    e.created = now_ms;
    e.order = now_ms * 1000000 + i;
    e.hash = tolv::base::Sha256Hex(body);
    e.bytes = static_cast<int64_t>(body.size() + history::EncodeEntry(e).size());
    std::string dir = store + "/" + e.id;
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/assets").c_str(), 0700);
    WriteFile(dir + "/body", body);
    WriteFile(dir + "/entry.json", history::EncodeEntry(e));
  }
  return root;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

double TimeCapture(const std::string& root, const std::string& body, benchmark::State& state) {
  auto t0 = Clock::now();
  auto id = history::Capture(root, "personal/post/edited.md", body, history::kReasonEdit, {});
  double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  if (!id) state.SkipWithError(id.error().message().c_str());
  return us;
}

void BM_CaptureSmallVsLargeStore(benchmark::State& state) {
  std::string small = MakeVault(1000), large = MakeVault(10000);
  const std::string body(4096, 'x');
  double first_small = TimeCapture(small, body, state);
  double first_large = TimeCapture(large, body, state);
  std::vector<double> t_small, t_large;
  bool flip = false;
  for (auto _ : state) {
    for (int step = 0; step < 2; ++step) {
      bool run_small = (step == 0) != flip;
      (run_small ? t_small : t_large)
          .push_back(TimeCapture(run_small ? small : large, body, state));
    }
    flip = !flip;
  }
  double ms = Median(t_small), ml = Median(t_large);
  state.counters["first_1k_us"] = first_small;
  state.counters["first_10k_us"] = first_large;
  state.counters["capture_1k_us"] = ms;
  state.counters["capture_10k_us"] = ml;
  state.counters["ratio"] = ms > 0 ? ml / ms : 0;
  std::filesystem::remove_all(small);
  std::filesystem::remove_all(large);
}

BENCHMARK(BM_CaptureSmallVsLargeStore)->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
