// A listening TCP socket on one IPv4 address (used for the loopback backend).
#pragma once

#include <string>

#include "platform/confined_dir.h"

namespace tolv::platform {

// Owns one listening socket; closing it stops listening.
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(TcpListener&& o) noexcept;
  TcpListener& operator=(TcpListener&& o) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds `ipv4:port` (0: a port the system chooses) and listens. The errno on failure.
  static SysResult<TcpListener> Listen(const std::string& ipv4, int port);

  int fd() const { return fd_; }
  int port() const { return port_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership of the socket (for an engine that adopts it).
  int Release();
  void Close();

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tolv::platform
