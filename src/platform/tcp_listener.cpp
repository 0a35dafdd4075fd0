#include "platform/tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tolv::platform {

void TcpListener::Close() { fd_.reset(); }

int TcpListener::Release() { return fd_.release(); }

SysResult<TcpListener> TcpListener::Listen(const std::string& ipv4, int port) {
  if (port < 0 || port > 65535) return std::unexpected(EINVAL);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ipv4.c_str(), &addr.sin_addr) != 1) return std::unexpected(EINVAL);
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(errno);
  // Lets a restarted process take its remembered port while old connections linger in
  // TIME_WAIT; a port that another socket listens on is still refused.
  int one = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd.get(), 511) != 0)
    return std::unexpected(errno);
  socklen_t len = sizeof addr;
  if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(errno);
  TcpListener l;
  l.fd_ = std::move(fd);
  l.port_ = ntohs(addr.sin_port);
  return l;
}

}  // namespace tolv::platform
