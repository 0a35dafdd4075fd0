// A listening TCP socket on one IPv4 address (used for the loopback backend).
#pragma once

#include <string>

#include "platform/sys_result.h"
#include "platform/unique_fd.h"

namespace tolv::platform {

// Owns one listening socket; closing it stops listening.
class TcpListener {
 public:
  TcpListener() = default;
  TcpListener(TcpListener&&) noexcept = default;
  TcpListener& operator=(TcpListener&&) noexcept = default;

  // Binds `ipv4:port` (0: a port the system chooses) and listens. The errno on failure.
  static SysResult<TcpListener> Listen(const std::string& ipv4, int port);

  int fd() const { return fd_.get(); }
  int port() const { return port_; }
  bool valid() const { return static_cast<bool>(fd_); }
  // Gives up ownership of the socket (for an engine that adopts it).
  int Release();
  void Close();

 private:
  UniqueFd fd_;
  int port_ = 0;
};

}  // namespace tolv::platform
