// Search through the real server against the same search in process, and the graph route warm.
//
// usage: search_http_bench VAULT TOLV [ROUNDS]
//   VAULT  a vault folder (python3 gen-vault.py /tmp/v10k --docs 10000); it is copied twice into
//          a scratch folder and left as it is
//   TOLV   the built program (build/release/src/cmd/tolv)
//   ROUNDS passes over the query list (default 30), after one warm-up pass
// One copy is indexed in this process (ReconcileIndex) and searched with service::Search; the
// program runs `server --port 0` on the other copy with a scratch configuration home (no AI
// service, so the semantic half is off on both sides). Each query goes through GET /api/search
// on one keep-alive loopback connection and through Search in process, pair by pair, the order
// within a pair alternating. Then GET /api/graph once cold and ROUNDS*5 times warm. Prints
// p50/p99 of every side and the ratios.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json_util.h"
#include "bench/loopback_server.h"
#include "logging/log.h"
#include "models/db.h"
#include "models/documents.h"
#include "service/hooks.h"
#include "service/links.h"
#include "service/reconcile.h"
#include "service/search.h"
#include "service/vault_scope.h"
#include "vault/vault_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace tolv;
using Clock = std::chrono::steady_clock;
using bench::Conn;
using bench::Die;
using bench::ReadAll;
using bench::StartServer;

// Mixed on purpose: single words, phrases, Chinese runs the segmenter must split, a date, and
// queries that mix both scripts.
const char* const kQueries[] = {
    "knowledge",
    "search index",
    "vector embedding",
    "backup restore",
    "meeting notes",
    "project plan review",
    "security encryption key",
    "graph",
    "sync cloud",
    "travel food",
    "知识管理",
    "搜索",
    "向量检索",
    "备份 恢复",
    "会议",
    "项目计划复盘",
    "安全加密",
    "图谱",
    "云端同步",
    "2024年3月 复盘",
    "graph 图谱",
    "AI 笔记",
};

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

std::string UrlEncode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

// Waits for the boot pipeline's last step, so that its sweeps of the vault are not measured.
void WaitForBootPipeline(const std::string& scratch) {
  const std::string log = scratch + "/cfg/tolv/logs/tolv.log";
  for (int i = 0; i < 30000; ++i) {
    if (ReadAll(log).find("pipeline: WarmGraphCache: ") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "boot pipeline did not finish in 300 s; measuring anyway\n");
}

// The words of a document's first line of hashtags ("#a #b"), comma-joined; "" when none.
std::string Hashtags(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(at, eol - at);
    at = eol + 1;
    if (line.size() < 2 || line[0] != '#' || line[1] == ' ' || line[1] == '#') continue;
    std::string tags, word;
    bool all = true;
    for (size_t i = 0; i <= line.size() && all; ++i) {
      if (i == line.size() || line[i] == ' ') {
        if (word.size() < 2 || word[0] != '#') {
          all = word.empty();
        } else {
          if (!tags.empty()) tags += ',';
          tags += word.substr(1);
        }
        word.clear();
      } else {
        word += line[i];
      }
    }
    if (all) return tags;
  }
  return "";
}

// Indexes the vault at `root` as the program does at boot and gives every document its inline
// hashtags as manual tags, so that the graph has topics (the generated vault has no AI tags).
// Leaves the vault open.
void IndexWithTags(const std::string& root) {
  vault::SetupVault(root);
  if (auto st = models::InitDB(vault::DatabaseDir()); !st)
    Die("open index: " + st.error().message());
  service::ResetDocLookup();
  service::ReconcileIndex(Context::Background(), service::VaultScope::Current());
  const models::VaultDB db = models::CurrentDB();
  auto docs = models::ListAllDocs(db);
  if (!docs) Die("list documents: " + docs.error().message());
  for (const models::Document& doc : *docs) {
    const std::string tags = Hashtags(ReadAll(root + "/" + doc.rel_path));
    if (tags == doc.manual_tags) continue;
    if (auto st = models::UpdateManualTags(db, doc.id, tags); !st)
      Die("tag " + doc.rel_path + ": " + st.error().message());
  }
}

void Line(const char* name, const std::vector<double>& v) {
  std::printf("%-22s p50 %9.0f us  p99 %9.0f us  (%zu samples)\n", name, Pct(v, 0.5), Pct(v, 0.99),
              v.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s VAULT TOLV [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string source = fs::absolute(argv[1]).lexically_normal().string();
  const std::string tolv = fs::absolute(argv[2]).string();
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 30;
  if (rounds < 1 || !fs::is_directory(source)) return 2;
  logging::SetLevel(logging::Level::kError);

  const std::string scratch =
      fs::temp_directory_path() / ("search-http-bench-" + std::to_string(getpid()));
  const std::string local = scratch + "/local", served = scratch + "/served";
  fs::create_directories(scratch);
  // Times kept, so both copies' indexes see the files as the source's index saw them.
  for (const std::string& to : {local, served}) {
    fs::copy(source, to,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                 fs::copy_options::overwrite_existing);
    for (const auto& e : fs::recursive_directory_iterator(source)) {
      if (e.is_symlink()) continue;
      std::error_code ec;
      fs::last_write_time(to / fs::relative(e.path(), source), e.last_write_time(), ec);
    }
  }

  // Both copies indexed and tagged the same way; the served one closed again for the program.
  service::DocMetaSeam().Set(&service::DocMetaHooks::embedding_enabled,
                             std::function<bool()>([] { return false; }));
  auto t0 = Clock::now();
  IndexWithTags(served);
  models::CloseDB();
  vault::ClearVault();
  IndexWithTags(local);
  std::printf("both copies indexed and tagged in %.0f ms\n", Us(Clock::now() - t0) / 1000);
  const service::VaultScope scope = service::VaultScope::Current();

  // Over HTTP: the program on the served copy.
  auto [pid, port] = StartServer(tolv, served, scratch);
  t0 = Clock::now();
  WaitForBootPipeline(scratch);
  std::printf("server on port %d, boot pipeline done in %.0f ms\n", port,
              Us(Clock::now() - t0) / 1000);
  Conn conn(port);

  std::vector<double> http, direct;
  std::string body;
  size_t mismatched = 0, results = 0;
  bool http_first = true;
  for (int round = -1; round < rounds; ++round) {
    for (const char* q : kQueries) {
      const std::string target = "/api/search?q=" + UrlEncode(q);
      double a = 0, b = 0;
      size_t in_process = 0;
      auto run_http = [&] {
        auto s = Clock::now();
        const int status = conn.Get(target, body);
        a = Us(Clock::now() - s);
        if (status != 200) Die("GET " + target + " answered " + std::to_string(status));
      };
      auto run_direct = [&] {
        auto s = Clock::now();
        auto got = service::Search(scope, q);
        b = Us(Clock::now() - s);
        if (!got) Die(std::string("search: ") + got.error().message());
        in_process = got->size();
      };
      if (http_first) {
        run_http();
        run_direct();
      } else {
        run_direct();
        run_http();
      }
      http_first = !http_first;
      if (round < 0) {
        // Both sides must answer the same query the same way, or the ratio means nothing.
        auto reply = base::ParseJson(body);
        if (!reply || !reply->contains("total") || (*reply)["total"].get<size_t>() != in_process) {
          ++mismatched;
          std::fprintf(stderr, "result count differs for %s: http %s, in process %zu\n", q,
                       reply && reply->contains("total") ? (*reply)["total"].dump().c_str() : "?",
                       in_process);
        }
        results += in_process;
        continue;
      }
      http.push_back(a);
      direct.push_back(b);
    }
  }

  // The graph route: one call (the cache as the boot left it), then warm.
  std::vector<double> graph;
  t0 = Clock::now();
  if (int status = conn.Get("/api/graph", body); status != 200)
    Die("GET /api/graph answered " + std::to_string(status));
  const double graph_first = Us(Clock::now() - t0);
  size_t nodes = 0;
  if (auto g = base::ParseJson(body); g && g->contains("nodes")) nodes = (*g)["nodes"].size();
  for (int i = 0; i < rounds * 5; ++i) {
    auto s = Clock::now();
    if (int status = conn.Get("/api/graph", body); status != 200)
      Die("GET /api/graph answered " + std::to_string(status));
    graph.push_back(Us(Clock::now() - s));
  }

  ::kill(pid, SIGTERM);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  models::CloseDB();
  vault::ClearVault();
  fs::remove_all(scratch);

  const size_t query_count = std::size(kQueries);
  std::printf("%zu queries x %d rounds, %zu results per pass, %zu count mismatches\n", query_count,
              rounds, results, mismatched);
  Line("GET /api/search", http);
  Line("service::Search", direct);
  std::printf("ratio http/in-process  p50 %.2fx  p99 %.2fx\n", Pct(http, 0.5) / Pct(direct, 0.5),
              Pct(http, 0.99) / Pct(direct, 0.99));
  std::printf("GET /api/graph first  %9.0f us  (%zu nodes, %zu bytes)\n", graph_first, nodes,
              body.size());
  Line("GET /api/graph warm", graph);
  return mismatched == 0 ? 0 : 1;
}
