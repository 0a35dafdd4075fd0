// Never linked. Built without CASE (by the build, and by cmake/CheckDiscardedResult.cmake) it
// must compile cleanly: the uses below are the ones the rest of the code relies on. Built with
// -DCASE=<n> by the check, case n drops a result and must be refused.
#include <expected>
#include <functional>

#include "base/error.h"

namespace {

using tolv::Error;
using tolv::Result;
using tolv::Status;

Status Save() { return tolv::Ok(); }
Result<int> Count() { return 1; }
Result<long> Widen() { return Count(); }
Result<int> FromExpected() { return std::expected<int, Error>(2); }
Status Propagate() {
  int n = TOLV_TRY(Count());
  TOLV_CHECK(Save());
  if (n < 0) return tolv::Fail(Error("negative"));
  return {};
}

}  // namespace

int Use() {
  std::function<Status()> stored = Save;
  auto lambda = [] { return Save(); };
#if CASE == 1
  Save();
#elif CASE == 2
  Count();
#elif CASE == 3
  stored();
#elif CASE == 4
  lambda();
#elif CASE == 5
  tolv::Fail(Error("lost"));
#endif
  (void)Save();  // dropped on purpose
  Result<int> r = Count();
  r = tolv::Fail(Error("reassigned"));
  r = 3;
  if (!stored() || !lambda() || !Propagate()) return 1;
  return *r + static_cast<int>(*Widen()) + *FromExpected();
}
