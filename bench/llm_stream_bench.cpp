// A streamed completion of 2,000 small events from the fake AI service, read by the AI client
// (ChatStreamTools) and by `curl -N` in the same run: the time from the fake's last byte to
// the last token delivered, and the CPU time per event, each as the median of several runs.
// CPU of the client is that of the calling thread (the transfer runs on it); CPU of curl is
// that of the child process, less a run of an empty stream (its start-up).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "llm/chat.h"
#include "llm/transport.h"
#include "tests/support/fake_ai_service.h"

namespace {

using Clock = std::chrono::steady_clock;
using tolv::testing::FakeAIService;
using tolv::testing::FakeReply;

constexpr int kDefaultEvents = 2000;
constexpr int kRuns = 15;

double ThreadCpuMs() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double ChildCpuMs(const rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

FakeReply Stream(int events) {
  std::vector<std::string> ev;
  for (int i = 0; i < events; ++i) ev.push_back(tolv::testing::ContentEvent("字"));
  ev.push_back(tolv::testing::UsageEvent(10, events));
  return FakeReply::Stream(ev);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figures {
  double cpu_ms;
  double tail_ms;  // last byte sent -> last token delivered
};

Figures RunClient(FakeAIService& fake, int events) {
  fake.Script("/chat/completions", Stream(events));
  tolv::llm::StreamRequest req;
  req.tag = "bench";
  req.messages = tolv::base::Json::array({tolv::base::Json{{"role", "user"}, {"content", "x"}}});
  Clock::time_point last_token{};
  int pieces = 0;
  req.on_content = [&](std::string_view) -> tolv::Status {
    ++pieces;
    last_token = Clock::now();
    return tolv::Ok();
  };
  double cpu0 = ThreadCpuMs();
  auto r = tolv::llm::ChatStreamTools(tolv::Context::Background(), req);
  double cpu = ThreadCpuMs() - cpu0;
  if (!r || pieces != events) {
    std::fprintf(stderr, "client run failed (%d pieces): %s\n", pieces,
                 r ? "" : r.error().message().c_str());
    std::exit(1);
  }
  double tail =
      events == 0
          ? 0
          : std::chrono::duration<double, std::milli>(last_token - fake.LastSendEnd()).count();
  return {cpu, tail};
}

Figures RunCurl(FakeAIService& fake, int events) {
  fake.Script("/chat/completions", Stream(events));
  std::string url = fake.Base() + "/chat/completions";
  pid_t pid = fork();
  if (pid == 0) {
    execlp("curl", "curl", "-sN", "-o", "/dev/null", "-H", "Content-Type: application/json",
           "--data", R"({"model":"m","stream":true})", url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  Clock::time_point end = Clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  return {ChildCpuMs(u),
          std::chrono::duration<double, std::milli>(end - fake.LastSendEnd()).count()};
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  // A longer stream (e.g. 20000) lifts the per-event cost above the noise of a loaded machine.
  const int kEvents = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultEvents;
  fs::path dir = fs::temp_directory_path() / ("llm-stream-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  FakeAIService fake;
  std::string cfg = (dir / "ai_config.yml").string();
  std::ofstream(cfg) << "api_base: " << fake.Base()
                     << "\napi_key: sk-bench-0123456789abcdef\nmodel: m\n";
  setenv("TOLV_CONFIG_HOME", dir.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  tolv::llm::Settings().Set(&tolv::llm::ClientSettings::config_path,
                            std::function<std::string()>([cfg] { return cfg; }));

  RunClient(fake, 10);  // warm-up: key sealing, libcurl set-up
  std::vector<double> client_cpu, client_tail, client_empty, curl_cpu, curl_tail, curl_empty;
  for (int i = 0; i < kRuns; ++i) {
    Figures c = RunClient(fake, kEvents);
    client_cpu.push_back(c.cpu_ms);
    client_tail.push_back(c.tail_ms);
    client_empty.push_back(RunClient(fake, 0).cpu_ms);
    Figures k = RunCurl(fake, kEvents);
    curl_cpu.push_back(k.cpu_ms);
    curl_tail.push_back(k.tail_ms);
    curl_empty.push_back(RunCurl(fake, 0).cpu_ms);
  }
  double client_net = Median(client_cpu) - Median(client_empty);
  double curl_net = Median(curl_cpu) - Median(curl_empty);
  std::printf("events per stream: %d, runs: %d (medians)\n", kEvents, kRuns);
  std::printf("client: cpu %.2f ms (empty stream %.2f ms), %.2f us/event net, tail %.3f ms\n",
              Median(client_cpu), Median(client_empty), client_net * 1e3 / kEvents,
              Median(client_tail));
  std::printf(
      "curl -N: cpu %.2f ms (empty stream %.2f ms), %.2f us/event net, tail to exit %.3f ms\n",
      Median(curl_cpu), Median(curl_empty), curl_net * 1e3 / kEvents, Median(curl_tail));
  std::printf("cpu ratio client/curl (net of empty stream): %.2f\n", client_net / curl_net);
  fake.Stop();
  fs::remove_all(dir);
  return 0;
}
