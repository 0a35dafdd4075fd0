// Latency of a 4 KB document save through the real save path against a bare write, fsync and
// rename of the same bytes in the same folder, alternated in one run so both see the same disk.
//
// usage: save_bench VAULT [ROUNDS]
// VAULT is indexed first (a no-op when its index is current) and its idle upkeep let finish.
// Prints p50/p90/p99/max of both and their ratio, the save's time beyond the bare write of its
// round, the CPU time of both on the calling thread (what a loaded disk does not blur), and the
// commits and WAL size the saves left behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "models/db.h"
#include "service/documents.h"
#include "service/links.h"
#include "service/reconcile.h"
#include "vault/rel_path.h"
#include "vault/vault_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace tolv;
using Clock = std::chrono::steady_clock;

constexpr size_t kDocBytes = 4096;
constexpr int kWarmup = 50;
constexpr size_t kDocsUsed = 64;

// `base` cut or padded to kDocBytes, with `salt` in its last line so every save changes bytes.
std::string Body(const std::string& base, int salt) {
  std::string tail = "\nsalt " + std::to_string(salt) + "\n";
  std::string s = base.substr(0, std::min(base.size(), kDocBytes / 2));
  while (s.size() + tail.size() < kDocBytes) s += "Lorem ipsum dolor sit amet, consectetur. ";
  s.resize(kDocBytes - tail.size());
  // The cut may split a UTF-8 sequence; pad over it with ASCII.
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0x80)) s.back() = ' ';
  return s + tail;
}

// Write, fsync and rename, the floor of any atomic replace of a file.
void BareReplace(const std::string& dir, const std::string& data) {
  std::string tmp = dir + "/.bench-peer.tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) ||
      ::fsync(fd) != 0 || ::close(fd) != 0 ||
      ::rename(tmp.c_str(), (dir + "/.bench-peer").c_str()) != 0) {
    std::perror("bare replace");
    std::exit(1);
  }
}

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// CPU time of the calling thread, in microseconds.
double ThreadCpuUs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double Pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s VAULT [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string root = fs::absolute(argv[1]).lexically_normal().string();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2000;
  if (rounds < 1) {
    std::fprintf(stderr, "ROUNDS must be at least 1\n");
    return 2;
  }

  vault::SetupVault(root);
  if (auto st = models::InitDB(vault::DatabaseDir()); !st) {
    std::fprintf(stderr, "open index: %s\n", st.error().message().c_str());
    return 1;
  }
  service::ResetDocLookup();
  auto t0 = Clock::now();
  service::ReconcileIndex(Context::Background(), service::VaultScope::Current());
  std::printf("index ready in %.0f ms\n", Us(Clock::now() - t0) / 1000);
  // A vault open for a while has had its idle upkeep (full-text merges, then the checkpoint
  // that empties the log); a save right after a first index would also time merging of the
  // bulk run's segments, which the upkeep does once.
  t0 = Clock::now();
  const uint64_t truncates = models::CurrentDB().Checkpoints().truncate;
  while (models::CurrentDB().Checkpoints().truncate == truncates &&
         Clock::now() - t0 < std::chrono::minutes(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The merges go on past that checkpoint after a first index (its segments are merged in
  // quiet times only): the upkeep is done once no merge step came for a while.
  for (uint64_t steps = models::CurrentDB().Checkpoints().merges;
       Clock::now() - t0 < std::chrono::minutes(5);) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint64_t now = models::CurrentDB().Checkpoints().merges;
    if (now == steps) break;
    steps = now;
  }
  std::printf("idle upkeep done in %.0f ms (%llu full-text merge steps)\n",
              Us(Clock::now() - t0) / 1000,
              static_cast<unsigned long long>(models::CurrentDB().Checkpoints().merges));

  struct Doc {
    vault::RelPath rel;
    std::string dir;
    std::string base;
  };
  std::vector<Doc> docs;
  for (const auto& e : fs::recursive_directory_iterator(root + "/personal/post")) {
    if (!e.is_regular_file() || e.path().extension() != ".md") continue;
    std::string rel = fs::relative(e.path(), root).string();
    auto parsed = vault::RelPath::Parse(rel);
    if (!parsed) continue;
    std::string text(static_cast<size_t>(e.file_size()), '\0');
    std::FILE* f = std::fopen(e.path().c_str(), "rb");
    if (!f) continue;
    size_t got = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    text.resize(got);
    docs.push_back({*parsed, e.path().parent_path().string(), text});
    if (docs.size() == kDocsUsed) break;
  }
  if (docs.empty()) {
    std::fprintf(stderr, "no documents under %s/personal/post\n", root.c_str());
    return 1;
  }

  const std::string db_path = vault::DatabaseDir() + "/tolv.db";
  const uint64_t commits_before = models::CurrentDB().CommitCount();
  std::vector<double> save_us, bare_us, extra_us, save_cpu_us, bare_cpu_us;
  int64_t wal_max = 0;
  for (int i = -kWarmup; i < rounds; ++i) {
    const Doc& d = docs[static_cast<size_t>(i + kWarmup) % docs.size()];
    std::string body = Body(d.base, i + 1000000);
    double c0 = ThreadCpuUs();
    auto s0 = Clock::now();
    auto st = service::SaveDoc(service::VaultScope::Current(), d.rel, body);
    auto s1 = Clock::now();
    double c1 = ThreadCpuUs();
    if (!st) {
      std::fprintf(stderr, "save %s: %s\n", d.rel.Str().c_str(), st.error().message().c_str());
      return 1;
    }
    BareReplace(d.dir, body);
    auto s2 = Clock::now();
    double c2 = ThreadCpuUs();
    wal_max = std::max(wal_max, FileSize(db_path + "-wal"));
    if (i < 0) continue;
    save_us.push_back(Us(s1 - s0));
    bare_us.push_back(Us(s2 - s1));
    extra_us.push_back(Us((s1 - s0) - (s2 - s1)));
    save_cpu_us.push_back(c1 - c0);
    bare_cpu_us.push_back(c2 - c1);
  }
  const uint64_t commits = models::CurrentDB().CommitCount() - commits_before;
  const models::CheckpointStats ckpt = models::CurrentDB().Checkpoints();
  for (const auto& d : docs) std::remove((d.dir + "/.bench-peer").c_str());

  auto line = [](const char* name, const std::vector<double>& v) {
    std::printf("%-6s p50 %8.0f us  p90 %8.0f us  p99 %8.0f us  max %8.0f us\n", name, Pct(v, 0.5),
                Pct(v, 0.9), Pct(v, 0.99), Pct(v, 1.0));
  };
  std::printf("%d rounds of %zu-byte saves over %zu documents\n", rounds, kDocBytes, docs.size());
  line("save", save_us);
  line("bare", bare_us);
  line("extra", extra_us);     // save minus the bare write of the same round
  line("cpu/s", save_cpu_us);  // CPU time of the save's thread, user and system
  line("cpu/b", bare_cpu_us);
  std::printf("ratio  p50 %.2fx  p99 %.2fx\n", Pct(save_us, 0.5) / Pct(bare_us, 0.5),
              Pct(save_us, 0.99) / Pct(bare_us, 0.99));
  std::printf("commits per save %.2f, largest WAL %.1f MB, WAL now %.1f MB\n",
              static_cast<double>(commits) / (rounds + kWarmup), static_cast<double>(wal_max) / 1e6,
              static_cast<double>(FileSize(db_path + "-wal")) / 1e6);
  std::printf(
      "background checkpoints: %llu passive, %llu with requests held, %llu truncate; %llu "
      "full-text merge steps\n",
      static_cast<unsigned long long>(ckpt.passive), static_cast<unsigned long long>(ckpt.held),
      static_cast<unsigned long long>(ckpt.truncate), static_cast<unsigned long long>(ckpt.merges));
  models::CloseDB();
  return 0;
}
