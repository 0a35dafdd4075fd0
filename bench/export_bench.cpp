// Wall time of the clean export of a vault against `zip -r` (Deflate, level 6) of the same
// folders, alternated in one run so both read the same warm files and write to the same disk.
//
// usage: export_bench VAULT [ROUNDS]
// VAULT needs no index. Prints the median time and archive size of both and their ratio. The
// archives are written to a scratch folder under $TMPDIR (or /tmp), which is removed at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "service/clean_export.h"
#include "vault/vault_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace tolv;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The export's own way in: the archive lands in $TMPDIR, unlinked; its size is returned.
uint64_t Export(const std::string& root) {
  auto out = service::BuildCleanVaultExport(Context::Background(), root);
  if (!out) {
    std::fprintf(stderr, "export: %s\n", out.error().message().c_str());
    std::exit(1);
  }
  return out->size;
}

// `zip -r -q -6 OUT personal system` in `root`, as a user would pack the same folders.
uint64_t Zip(const std::string& root, const std::string& out) {
  fs::remove(out);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(root.c_str()) != 0) ::_exit(127);
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    std::vector<std::string> args = {"zip", "-r", "-q", "-6", out};
    for (const char* d : {"personal", "system"})
      if (fs::exists(root + "/" + d)) args.push_back(d);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("zip", argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "zip failed (status %d)\n", status);
    std::exit(1);
  }
  return fs::file_size(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s VAULT [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string root = fs::absolute(argv[1]).lexically_normal().string();
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const char* tmp_env = std::getenv("TMPDIR");
  std::string scratch =
      (tmp_env && *tmp_env ? std::string(tmp_env) : "/tmp") + "/export-bench-XXXXXX";
  if (!::mkdtemp(scratch.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  // A configuration home of its own, and the vault made current without opening it: the
  // export reads the folder only.
  ::setenv("TOLV_CONFIG_HOME", (scratch + "/cfg").c_str(), 1);
  ::setenv("TMPDIR", scratch.c_str(), 1);
  vault::SetupVault(root);
  const std::string peer_out = scratch + "/peer.zip";

  // Both once, untimed, so the files are in the page cache for every timed round.
  Export(root);
  Zip(root, peer_out);
  std::vector<double> ours, peer;
  uint64_t our_size = 0, peer_size = 0;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    our_size = Export(root);
    auto t1 = Clock::now();
    peer_size = Zip(root, peer_out);
    auto t2 = Clock::now();
    ours.push_back(Ms(t1 - t0));
    peer.push_back(Ms(t2 - t1));
  }
  fs::remove_all(scratch);
  std::printf("clean export: median %.0f ms, %llu bytes\n", Median(ours),
              static_cast<unsigned long long>(our_size));
  std::printf("zip -r -6:    median %.0f ms, %llu bytes\n", Median(peer),
              static_cast<unsigned long long>(peer_size));
  std::printf("ratio (export / zip): %.2f over %d rounds\n", Median(ours) / Median(peer), rounds);
  return 0;
}
