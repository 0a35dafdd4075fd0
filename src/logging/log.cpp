/*
 * Turns log calls into text lines and hands them to one process-wide sink. Write, Fatal and
 * LevelWriter all end in Emit, which first feeds the live Capture objects, then applies the
 * threshold, then builds the line and writes it under the output lock. Level, sink presence and
 * capture count are atomics, so a disabled line costs no lock. Until SetOutput installs a sink,
 * lines reach captures only.
 */
#include "logging/log.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/fd_io.h"

namespace tolv::logging {
namespace {

Level LevelFromEnv() {
  const char* v = std::getenv("TOLV_LOG_LEVEL");
  return v ? ParseLevel(v) : Level::kInfo;
}

// The environment is read once, during static initialisation; later changes to the variable have
// no effect and SetLevel must be used.
std::atomic<int> g_level{static_cast<int>(LevelFromEnv())};

// The output and its prefix flag change together under g_out_mu, which also serialises whole
// lines so that lines of different threads never interleave.
// The output is never destroyed, so lines written while the process exits stay safe.
std::mutex g_out_mu;
std::shared_ptr<Sink>& g_out = *new std::shared_ptr<Sink>();
bool g_prefixed = false;
// Mirrors whether g_out is set, so that callers can skip work without the lock. It is only a hint:
// Emit tests g_out again once it holds g_out_mu.
std::atomic<bool> g_has_out{false};

std::mutex g_capture_mu;
std::vector<Capture*> g_captures;
// Mirrors the size of g_captures, so that logging takes g_capture_mu only while a Capture is
// alive.
std::atomic<int> g_capture_count{0};

class Console final : public Sink {
 public:
  // A failed write is dropped: a log must never fail its caller.
  void Write(std::string_view line) override { (void)platform::WriteAll(2, line); }
};

// Both sinks must be non-null, since Write calls them without a check. They are written one after
// the other on the calling thread.
class Tee final : public Sink {
 public:
  Tee(std::shared_ptr<Sink> a, std::shared_ptr<Sink> b) : a_(std::move(a)), b_(std::move(b)) {}
  void Write(std::string_view line) override {
    a_->Write(line);
    b_->Write(line);
  }

 private:
  std::shared_ptr<Sink> a_, b_;
};

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The sink runs with g_out_mu held, and that mutex is not recursive, so a sink must not log from
// its own Write. With `force` the threshold is skipped, but a missing output still ends the call.
void Emit(Level level, const char* file, int line, std::string_view text, bool force) {
  if (g_capture_count.load(std::memory_order_relaxed) > 0) {
    std::lock_guard lk(g_capture_mu);
    for (auto* c : g_captures) c->Add(level, text);
  }
  if (!force && static_cast<int>(level) < g_level.load(std::memory_order_relaxed)) return;
  if (!g_has_out.load(std::memory_order_acquire)) return;
  // Taken before the lock, so the time is that of the call and not of the end of a wait;
  // neighbouring lines of different threads can therefore be slightly out of time order.
  int64_t now = NowMicros();
  std::lock_guard lk(g_out_mu);
  // SetOutput may have removed the sink since the check of g_has_out.
  if (!g_out) return;
  std::string out;
  if (g_prefixed) out = LinePrefix(now, file, line);
  out += '[';
  out += LevelName(level);
  out += "] ";
  out += text;
  // The level tag was already added, so back() never meets an empty string.
  if (out.back() != '\n') out += '\n';
  g_out->Write(out);
}

}  // namespace

Level ParseLevel(std::string_view name) {
  // The casts matter because isspace and tolower are undefined for negative char values, which
  // UTF-8 bytes can be.
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
    name.remove_prefix(1);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
    name.remove_suffix(1);
  std::string lower(name);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "debug") return Level::kDebug;
  if (lower == "warn" || lower == "warning") return Level::kWarn;
  if (lower == "error") return Level::kError;
  return Level::kInfo;
}

const char* LevelName(Level l) {
  switch (l) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  return "INFO";
}

// Lets the macros skip formatting the message; Emit repeats the tests for direct callers.
bool Enabled(Level level) {
  if (g_capture_count.load(std::memory_order_relaxed) > 0) return true;
  return static_cast<int>(level) >= g_level.load(std::memory_order_relaxed) &&
         g_has_out.load(std::memory_order_relaxed);
}
void SetLevel(Level level) { g_level.store(static_cast<int>(level)); }
Level CurrentLevel() { return static_cast<Level>(g_level.load()); }

void SetOutput(std::shared_ptr<Sink> sink, bool prefixed) {
  std::lock_guard lk(g_out_mu);
  // The old sink is released with the lock held, so a sink that dies here must not log from its
  // destructor. Once the lock is free, Emit no longer uses the old sink.
  g_out = std::move(sink);
  g_prefixed = prefixed;
  g_has_out.store(g_out != nullptr, std::memory_order_release);
}

std::shared_ptr<Sink> ConsoleSink() { return std::make_shared<Console>(); }
std::shared_ptr<Sink> TeeSink(std::shared_ptr<Sink> first, std::shared_ptr<Sink> second) {
  return std::make_shared<Tee>(std::move(first), std::move(second));
}

std::string LinePrefix(int64_t unix_micros, const char* file, int line) {
  time_t secs = static_cast<time_t>(unix_micros / 1000000);
  int64_t micros = unix_micros % 1000000;
  // Division truncates towards zero, so times before 1970 need a correction: -1 gives 0 seconds
  // and -1 micros, which becomes second -1 and 999999 micros.
  if (micros < 0) {
    micros += 1000000;
    secs -= 1;
  }
  struct tm tm;
  localtime_r(&secs, &tm);
  const char* base = std::strrchr(file, '/');
  base = base ? base + 1 : file;
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:06} {}:{}: ", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros, base,
                     line);
}

void Write(Level level, const char* file, int line, std::string_view message) {
  Emit(level, file, line, message, false);
}

void Fatal(const char* file, int line, std::string_view message) {
  Emit(Level::kError, file, line, message, true);
  // _exit runs no destructors or exit handlers, so buffered stdio output has to be flushed by
  // hand.
  std::fflush(nullptr);
  ::_exit(1);
}

size_t LevelWriter::Write(std::string_view text) const {
  // The length is taken before the cut: "x\r\n\r\n" logs "x" but returns 5.
  size_t n = text.size();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (Enabled(level_)) Emit(level_, at_.file_name(), static_cast<int>(at_.line()), text, false);
  return n;
}

Capture::Capture() {
  std::lock_guard lk(g_capture_mu);
  g_captures.push_back(this);
  g_capture_count++;
}
Capture::~Capture() {
  // Emit walks g_captures under this lock, so after the removal no thread can still be adding to
  // this object.
  std::lock_guard lk(g_capture_mu);
  std::erase(g_captures, this);
  g_capture_count--;
}
void Capture::Add(Level level, std::string_view message) {
  // Emit calls this with g_capture_mu held, so the lock order is g_capture_mu, then mu_; code
  // holding mu_ must not log.
  std::lock_guard lk(mu_);
  lines_.push_back({level, std::string(message)});
}
std::vector<Capture::Line> Capture::Lines() const {
  std::lock_guard lk(mu_);
  return lines_;
}
bool Capture::Contains(std::string_view needle) const {
  std::lock_guard lk(mu_);
  for (auto& l : lines_)
    if (l.message.find(needle) != std::string::npos) return true;
  return false;
}
size_t Capture::Count(Level level) const {
  std::lock_guard lk(mu_);
  size_t n = 0;
  for (auto& l : lines_) n += l.level == level;
  return n;
}

}  // namespace tolv::logging
