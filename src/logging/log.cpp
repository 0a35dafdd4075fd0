#include "logging/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace tolv::log {
namespace {
std::atomic<int> g_level{static_cast<int>(Level::kInfo)};
std::mutex g_capture_mu;
std::vector<Capture*> g_captures;
std::atomic<int> g_capture_count{0};

const char* LevelName(Level l) {
  switch (l) {
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
  }
  return "INFO";
}
}  // namespace

bool Enabled(Level level) {
  return static_cast<int>(level) >= g_level.load(std::memory_order_relaxed) ||
         g_capture_count.load(std::memory_order_relaxed) > 0;
}
void SetLevel(Level level) { g_level.store(static_cast<int>(level)); }
Level CurrentLevel() { return static_cast<Level>(g_level.load()); }

void Write(Level level, const char* file, int line, std::string_view message) {
  if (g_capture_count.load(std::memory_order_relaxed) > 0) {
    std::lock_guard lk(g_capture_mu);
    for (auto* c : g_captures) c->Add(level, message);
  }
  if (static_cast<int>(level) < g_level.load(std::memory_order_relaxed)) return;
  const char* base = std::strrchr(file, '/');
  base = base ? base + 1 : file;
  std::fprintf(stderr, "%s:%d [%s] %.*s\n", base, line, LevelName(level),
               static_cast<int>(message.size()), message.data());
}

Capture::Capture() {
  std::lock_guard lk(g_capture_mu);
  g_captures.push_back(this);
  g_capture_count++;
}
Capture::~Capture() {
  std::lock_guard lk(g_capture_mu);
  std::erase(g_captures, this);
  g_capture_count--;
}
void Capture::Add(Level level, std::string_view message) {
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

}  // namespace tolv::log
