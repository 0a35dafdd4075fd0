#include "base/context.h"

#include <algorithm>
#include <map>

namespace tolv::base {

struct Context::State : std::enable_shared_from_this<Context::State> {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  std::optional<Clock::time_point> deadline;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t next_id = 1;
  std::shared_ptr<State> parent;
  uint64_t parent_cb = 0;

  void CancelNow() {
    std::map<uint64_t, std::function<void()>> cbs;
    {
      std::lock_guard lk(mu);
      if (cancelled) return;
      cancelled = true;
      cbs.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : cbs) fn();
  }
  bool DoneLocked() const { return cancelled || (deadline && Clock::now() >= *deadline); }
  ~State() {
    if (parent && parent_cb) {
      std::lock_guard lk(parent->mu);
      parent->callbacks.erase(parent_cb);
    }
  }
};

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithCancel(const Context& parent) {
  auto s = std::make_shared<State>();
  s->parent = parent.state_;
  {
    std::lock_guard lk(parent.state_->mu);
    s->deadline = parent.state_->deadline;
  }
  std::weak_ptr<State> weak = s;
  Context child(s);
  uint64_t id = parent.OnCancel([weak] {
    if (auto c = weak.lock()) c->CancelNow();
  });
  {
    std::lock_guard lk(s->mu);
    s->parent_cb = id;
  }
  return child;
}

Context Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  Context c = WithCancel(parent);
  std::lock_guard lk(c.state_->mu);
  if (!c.state_->deadline || deadline < *c.state_->deadline) c.state_->deadline = deadline;
  return c;
}

Context Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

void Context::Cancel() const { state_->CancelNow(); }

bool Context::Done() const {
  std::lock_guard lk(state_->mu);
  return state_->DoneLocked();
}

Error Context::Err() const {
  std::lock_guard lk(state_->mu);
  if (state_->cancelled) return Error(kErrCanceled);
  if (state_->deadline && Clock::now() >= *state_->deadline) return Error(kErrDeadline);
  return Error();
}

Status Context::Check() const {
  Error e = Err();
  if (e.empty()) return Ok();
  return Fail(e);
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lk(state_->mu);
  return state_->deadline;
}

bool Context::WaitFor(Clock::duration d) const {
  std::unique_lock lk(state_->mu);
  auto until = Clock::now() + d;
  if (state_->deadline) until = std::min(until, *state_->deadline);
  state_->cv.wait_until(lk, until, [&] { return state_->cancelled; });
  return state_->DoneLocked();
}

uint64_t Context::OnCancel(std::function<void()> fn) const {
  {
    std::lock_guard lk(state_->mu);
    if (!state_->cancelled) {
      uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::Unregister(uint64_t id) const {
  std::lock_guard lk(state_->mu);
  state_->callbacks.erase(id);
}

}  // namespace tolv::base
