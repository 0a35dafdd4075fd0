// Errors as values: Error with an identity chain, Result<T>, and Wrap/Is helpers.
#pragma once

#include <fmt/format.h>

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tolv::base {

// A fixed condition compared by identity (address), e.g. kErrVaultLocked.
struct ErrorKind {
  const char* text;  // the message of the bare condition
};

// An error value. It carries a message and a chain of wrapped causes; Is() walks the chain
// and compares kinds by identity. Copying is cheap (shared immutable nodes).
class Error {
 public:
  Error() = default;
  // A plain error with a message and no kind.
  explicit Error(std::string message);
  // The bare condition `kind` with its own text.
  Error(const ErrorKind& kind);  // NOLINT: implicit on purpose, so `return kErrX;` works.
  // The condition `kind` with a more specific message.
  Error(const ErrorKind& kind, std::string message);

  const std::string& message() const;
  const ErrorKind* kind() const;
  // The wrapped cause; empty when there is none.
  Error cause() const;
  // True for a default-constructed (empty) error.
  bool empty() const { return node_ == nullptr; }

  // Wraps `inner`: message "<context>: <inner message>", identity kept.
  static Error Wrap(std::string_view context, const Error& inner);
  // An error with exactly `message` that wraps `inner` (identity kept), like "%w" in a format.
  static Error WithCause(std::string message, const Error& inner);
  // Wraps `inner` under `kind` as well: both identities are found by Is().
  static Error WrapAs(const ErrorKind& kind, std::string message, const Error& inner);
  // An error of `kind` with `message` that carries a typed value, found again by FindDetail.
  static Error WithDetail(const ErrorKind& kind, std::string message, std::any detail);
  // This node's detail value, or nullptr (the chain is not searched).
  const std::any* detail() const;

 private:
  struct Node;
  std::shared_ptr<const Node> node_;
  friend bool Is(const Error& err, const ErrorKind& kind);
  friend int ErrnoOf(const Error& err);
  friend Error SysError(std::string_view op, std::string_view path, int errnum);
};

// True when `err` or any error it wraps has the identity `kind`.
bool Is(const Error& err, const ErrorKind& kind);

// The first detail of type T in `err` or any error it wraps; nullptr when there is none.
// The pointer lives as long as `err`.
template <typename T>
const T* FindDetail(const Error& err) {
  for (Error cur = err; !cur.empty(); cur = cur.cause()) {
    if (const std::any* d = cur.detail()) {
      if (const T* v = std::any_cast<T>(d)) return v;
    }
  }
  return nullptr;
}

inline Error Wrap(std::string_view context, const Error& inner) {
  return Error::Wrap(context, inner);
}

template <typename... Args>
Error FormatError(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// Errno helpers: a system error with its strerror text and an identity per condition.
extern const ErrorKind kErrNotExist;    // ENOENT
extern const ErrorKind kErrExist;       // EEXIST
extern const ErrorKind kErrPermission;  // EACCES / EPERM
extern const ErrorKind kErrWouldBlock;  // EWOULDBLOCK
extern const ErrorKind kErrCanceled;    // context cancelled
extern const ErrorKind kErrDeadline;    // context deadline exceeded
extern const ErrorKind kErrNotFound;    // a lookup found nothing (not a failure)
extern const ErrorKind kErrInvalid;     // bad input

// An error for `op` on `path` from errno value `errnum`: "<op> <path>: <strerror>", with the
// identity of the matching condition above when there is one.
Error SysError(std::string_view op, std::string_view path, int errnum);
// The errno value recorded by SysError, or 0.
int ErrnoOf(const Error& err);

// A value of T or the Error that prevented it: std::expected<T, Error> that cannot be ignored.
// libstdc++ 12 does not mark std::expected [[nodiscard]], so this thin subclass adds only the
// attribute; everything else is std::expected's. A failure dropped on purpose is cast to void
// with a comment saying why.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  using Base::operator=;
  Result() = default;
  // From a plain std::expected, which the inherited constructors leave out.
  Result(const Base& other) : Base(other) {}        // NOLINT: implicit like a copy.
  Result(Base&& other) : Base(std::move(other)) {}  // NOLINT: implicit like a move.
};

// Success or the Error of a step that yields no value.
using Status = Result<void>;

[[nodiscard]] inline std::unexpected<Error> Fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}
[[nodiscard]] inline std::unexpected<Error> Fail(const ErrorKind& k) {
  return std::unexpected<Error>(Error(k));
}
template <typename... Args>
[[nodiscard]] std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}

inline Status Ok() { return {}; }

}  // namespace tolv::base

// The error vocabulary is spoken by every module, in nearly every signature: its names are
// usable unqualified throughout the program.
namespace tolv {
using base::Error;
using base::ErrorKind;
using base::Fail;
using base::Failf;
using base::FormatError;
using base::Is;
using base::Ok;
using base::Result;
using base::Status;
using base::SysError;
using base::Wrap;
}  // namespace tolv

// Propagates the error of a Result/Status expression, else yields its value.
#define TOLV_TRY(expr)                                             \
  ({                                                               \
    auto&& tolv_try_r = (expr);                                    \
    if (!tolv_try_r) return ::std::unexpected(tolv_try_r.error()); \
    std::move(tolv_try_r).value();                                 \
  })

// Propagates a failed Status.
#define TOLV_CHECK(expr)                                           \
  do {                                                             \
    auto&& tolv_chk_r = (expr);                                    \
    if (!tolv_chk_r) return ::std::unexpected(tolv_chk_r.error()); \
  } while (0)

template <>
struct fmt::formatter<tolv::base::Error> : fmt::formatter<std::string> {
  auto format(const tolv::base::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.message(), ctx);
  }
};
