#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace tolv::base {

struct Error::Node {
  std::string message;
  const ErrorKind* kind = nullptr;
  int errnum = 0;
  std::shared_ptr<const Node> cause_node;
  std::any detail;
};

namespace {
const std::string kEmpty;
}

Error::Error(std::string message) {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  node_ = std::move(n);
}

Error::Error(const ErrorKind& kind) {
  auto n = std::make_shared<Node>();
  n->message = kind.text;
  n->kind = &kind;
  node_ = std::move(n);
}

Error::Error(const ErrorKind& kind, std::string message) {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  n->kind = &kind;
  node_ = std::move(n);
}

const std::string& Error::message() const { return node_ ? node_->message : kEmpty; }
const ErrorKind* Error::kind() const { return node_ ? node_->kind : nullptr; }

Error Error::cause() const {
  Error e;
  if (node_) e.node_ = node_->cause_node;
  return e;
}

Error Error::Wrap(std::string_view context, const Error& inner) {
  auto n = std::make_shared<Node>();
  n->message = std::string(context) + ": " + inner.message();
  n->cause_node = inner.node_;
  Error e;
  e.node_ = std::move(n);
  return e;
}

Error Error::WithCause(std::string message, const Error& inner) {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  n->cause_node = inner.node_;
  Error e;
  e.node_ = std::move(n);
  return e;
}

Error Error::WrapAs(const ErrorKind& kind, std::string message, const Error& inner) {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  n->kind = &kind;
  n->cause_node = inner.node_;
  Error e;
  e.node_ = std::move(n);
  return e;
}

Error Error::WithDetail(const ErrorKind& kind, std::string message, std::any detail) {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  n->kind = &kind;
  n->detail = std::move(detail);
  Error e;
  e.node_ = std::move(n);
  return e;
}

const std::any* Error::detail() const {
  if (!node_ || !node_->detail.has_value()) return nullptr;
  return &node_->detail;
}

bool Is(const Error& err, const ErrorKind& kind) {
  for (auto n = err.node_; n; n = n->cause_node) {
    if (n->kind == &kind) return true;
  }
  return false;
}

const ErrorKind kErrNotExist{"file does not exist"};
const ErrorKind kErrExist{"file already exists"};
const ErrorKind kErrPermission{"permission denied"};
const ErrorKind kErrWouldBlock{"resource temporarily unavailable"};
const ErrorKind kErrCanceled{"context canceled"};
const ErrorKind kErrDeadline{"context deadline exceeded"};
const ErrorKind kErrNotFound{"record not found"};
const ErrorKind kErrInvalid{"invalid argument"};

Error SysError(std::string_view op, std::string_view path, int errnum) {
  std::string msg(op);
  if (!path.empty()) {
    msg += ' ';
    msg += path;
  }
  msg += ": ";
  msg += std::strerror(errnum);
  const ErrorKind* kind = nullptr;
  switch (errnum) {
    case ENOENT:
      kind = &kErrNotExist;
      break;
    case EEXIST:
      kind = &kErrExist;
      break;
    case EACCES:
    case EPERM:
      kind = &kErrPermission;
      break;
    case EWOULDBLOCK:
      kind = &kErrWouldBlock;
      break;
    default:
      break;
  }
  auto n = std::make_shared<Error::Node>();
  n->message = std::move(msg);
  n->kind = kind;
  n->errnum = errnum;
  Error e;
  e.node_ = std::move(n);
  return e;
}

int ErrnoOf(const Error& err) {
  for (auto n = err.node_; n; n = n->cause_node) {
    if (n->errnum != 0) return n->errnum;
  }
  return 0;
}

}  // namespace tolv::base
