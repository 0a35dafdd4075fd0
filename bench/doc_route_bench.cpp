// Latency of POST /api/doc round trips of 4 KB documents against the real server, 8 clients
// at once on different documents, side by side with the in-process save of the same bytes
// (SaveDocWithExistence) by 8 threads on the same documents of the same vault.
//
// usage: doc_route_bench VAULT TOLV [ROUNDS]
//   VAULT  a vault folder (bench: python3 gen-vault.py /tmp/v10k-docs --docs 10000)
//   TOLV   the built program (build/release/src/cmd/tolv)
//   ROUNDS saves per client and phase (default 400), after 20 warm-up saves each
// The in-process phase runs first and closes the vault; then the program is started on the
// same vault with a scratch configuration home and the same byte sequences are posted. Prints
// p50/p90/p99/max of both and their ratio.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json_util.h"
#include "models/db.h"
#include "service/documents.h"
#include "service/links.h"
#include "service/reconcile.h"
#include "vault/rel_path.h"
#include "vault/vault_paths.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tolv;
using Clock = std::chrono::steady_clock;

constexpr size_t kDocBytes = 4096;
constexpr int kClients = 8;
constexpr int kWarmup = 20;

// `base` cut or padded to kDocBytes, with `salt` in its last line so every save changes bytes.
std::string Body(const std::string& base, int salt) {
  std::string tail = "\nsalt " + std::to_string(salt) + "\n";
  std::string s = base.substr(0, std::min(base.size(), kDocBytes / 2));
  while (s.size() + tail.size() < kDocBytes) s += "Lorem ipsum dolor sit amet, consectetur. ";
  s.resize(kDocBytes - tail.size());
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0x80)) s.back() = ' ';
  return s + tail;
}

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

struct Doc {
  vault::RelPath rel;
  std::string base;
};

// The first kClients documents under personal/post, one per client.
std::vector<Doc> PickDocs(const std::string& root) {
  std::vector<Doc> docs;
  for (const auto& e : fs::recursive_directory_iterator(root + "/personal/post")) {
    if (!e.is_regular_file() || e.path().extension() != ".md") continue;
    auto rel = vault::RelPath::Parse(fs::relative(e.path(), root).string());
    if (!rel) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    docs.push_back({*rel, text});
    if (docs.size() == kClients) break;
  }
  return docs;
}

// Runs `one(client, round)` for kWarmup + rounds rounds on kClients threads; the latencies
// of the measured rounds of all clients.
template <typename F>
std::vector<double> RunClients(int rounds, F one) {
  std::vector<std::vector<double>> per(kClients);
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      for (int i = -kWarmup; i < rounds; ++i) {
        auto t0 = Clock::now();
        one(c, i + kWarmup);
        if (i >= 0) per[c].push_back(Us(Clock::now() - t0));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& v : per) all.insert(all.end(), v.begin(), v.end());
  return all;
}

// One keep-alive loopback connection speaking just enough HTTP/1.1 for JSON replies with a
// Content-Length.
class Conn {
 public:
  explicit Conn(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Die("connect");
    host_ = "127.0.0.1:" + std::to_string(port);
  }
  ~Conn() { ::close(fd_); }
  // Posts `body` to `target`; the reply's status.
  int Post(const std::string& target, const std::string& body) {
    std::string req =
        "POST " + target + " HTTP/1.1\r\nHost: " + host_ +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    for (size_t off = 0; off < req.size();) {
      ssize_t n = ::send(fd_, req.data() + off, req.size() - off, MSG_NOSIGNAL);
      if (n <= 0) Die("send");
      off += static_cast<size_t>(n);
    }
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) Fill();
    std::string head = buf_.substr(0, end);
    int status = std::atoi(head.c_str() + head.find(' ') + 1);
    size_t at = head.find("Content-Length: ");
    if (at == std::string::npos) at = head.find("content-length: ");
    if (at == std::string::npos) Die("reply without Content-Length");
    size_t len = std::strtoull(head.c_str() + at + 16, nullptr, 10);
    while (buf_.size() < end + 4 + len) Fill();
    buf_.erase(0, end + 4 + len);
    return status;
  }

 private:
  void Fill() {
    char tmp[8192];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) Die("recv");
    buf_.append(tmp, static_cast<size_t>(n));
  }
  [[noreturn]] static void Die(const char* what) {
    std::perror(what);
    std::exit(1);
  }
  int fd_ = -1;
  std::string host_;
  std::string buf_;
};

// Starts `tolv --vault VAULT server --port 0` with a scratch configuration home; its pid and
// port (read from the "serving at" line it prints).
std::pair<pid_t, int> StartServer(const std::string& tolv, const std::string& root,
                                  const std::string& scratch) {
  std::string out = scratch + "/stdout";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, (scratch + "/stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env_s = {"TOLV_CONFIG_HOME=" + scratch + "/cfg",
                                    "HOME=" + scratch + "/home", "LANG=C.UTF-8",
                                    "PATH=/usr/bin:/bin"};
  std::vector<std::string> arg_s = {tolv, "--vault", root, "server", "--port", "0"};
  std::vector<char*> env, args;
  for (auto& s : env_s) env.push_back(s.data());
  for (auto& s : arg_s) args.push_back(s.data());
  env.push_back(nullptr);
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, tolv.c_str(), &fa, nullptr, args.data(), env.data()) != 0) {
    std::perror("spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  const std::string marker = "serving at http://127.0.0.1:";
  for (int i = 0; i < 6000; ++i) {
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto at = text.find(marker); at != std::string::npos)
      return {pid, std::atoi(text.c_str() + at + marker.size())};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "server did not start; see %s/stderr\n", scratch.c_str());
  ::kill(pid, SIGKILL);
  std::exit(1);
}

void Line(const char* name, const std::vector<double>& v) {
  std::printf("%-10s p50 %8.0f us  p90 %8.0f us  p99 %8.0f us  max %8.0f us\n", name, Pct(v, 0.5),
              Pct(v, 0.9), Pct(v, 0.99), Pct(v, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s VAULT TOLV [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string root = fs::absolute(argv[1]).lexically_normal().string();
  const std::string tolv = fs::absolute(argv[2]).string();
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 400;
  if (rounds < 1) return 2;

  // In process: the store's save on 8 threads.
  vault::SetupVault(root);
  if (auto st = models::InitDB(vault::DatabaseDir()); !st) {
    std::fprintf(stderr, "open index: %s\n", st.error().message().c_str());
    return 1;
  }
  service::ResetDocLookup();
  auto t0 = Clock::now();
  service::ReconcileIndex(Context::Background(), service::VaultScope::Current());
  std::printf("index ready in %.0f ms\n", Us(Clock::now() - t0) / 1000);
  std::vector<Doc> docs = PickDocs(root);
  if (docs.size() < kClients) {
    std::fprintf(stderr, "fewer than %d documents under %s/personal/post\n", kClients,
                 root.c_str());
    return 1;
  }
  std::vector<double> direct = RunClients(rounds, [&](int c, int i) {
    auto st = service::SaveDocWithExistence(service::VaultScope::Current(), docs[c].rel,
                                            Body(docs[c].base, i), false);
    if (!st) {
      std::fprintf(stderr, "save: %s\n", st.error().message().c_str());
      std::exit(1);
    }
  });
  models::CloseDB();
  vault::ClearVault();

  // Over HTTP: the program on the same vault, the same byte sequences.
  std::string scratch = fs::temp_directory_path() / ("doc-route-bench-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  auto [pid, port] = StartServer(tolv, root, scratch);
  // Measure the steady state, not the boot pipeline's sweeps of the vault.
  const std::string log = scratch + "/cfg/tolv/logs/tolv.log";
  for (int i = 0; i < 12000; ++i) {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("pipeline: WarmGraphCache: ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::unique_ptr<Conn>> conns;
  for (int c = 0; c < kClients; ++c) conns.push_back(std::make_unique<Conn>(port));
  std::vector<double> http = RunClients(rounds, [&](int c, int i) {
    std::string body = base::DumpJsonCompact(
        base::Json{{"path", docs[c].rel.Str()}, {"content", Body(docs[c].base, i)}});
    int status = conns[c]->Post("/api/doc", body);
    if (status != 200) {
      std::fprintf(stderr, "POST /api/doc answered %d\n", status);
      std::exit(1);
    }
  });
  conns.clear();
  ::kill(pid, SIGTERM);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  fs::remove_all(scratch);

  std::printf("%d clients x %d rounds of %zu-byte saves, one document per client\n", kClients,
              rounds, kDocBytes);
  Line("http", http);
  Line("in-process", direct);
  std::printf("ratio  p50 %.2fx  p99 %.2fx\n", Pct(http, 0.5) / Pct(direct, 0.5),
              Pct(http, 0.99) / Pct(direct, 0.99));
  return 0;
}
