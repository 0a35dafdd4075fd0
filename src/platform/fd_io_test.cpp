#include "platform/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace tolv::platform {
namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int OpenNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesExactlyWhatItOwns) {
  int raw = OpenNull();
  ASSERT_GE(raw, 0);
  {
    UniqueFd a(raw);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    EXPECT_TRUE(IsOpen(raw)) << "a moved-from owner closes nothing";
  }
  EXPECT_FALSE(IsOpen(raw)) << "the destructor closes";

  UniqueFd held(OpenNull());
  int first = held.get();
  held.reset(OpenNull());
  EXPECT_FALSE(IsOpen(first)) << "reset closes the old descriptor";
  int second = held.get();
  held = UniqueFd(OpenNull());
  EXPECT_FALSE(IsOpen(second)) << "move assignment closes the old descriptor";

  int kept = held.release();
  EXPECT_FALSE(held);
  EXPECT_TRUE(IsOpen(kept)) << "release hands the descriptor over";
  held.reset(kept);
  EXPECT_EQ(held.Close(), 0);
  EXPECT_FALSE(IsOpen(kept));
  EXPECT_FALSE(held);
  EXPECT_EQ(held.Close(), 0) << "closing an empty owner is a no-op";
}

void Ignore(int) {}

// SIGUSR1 with a handler but without SA_RESTART: a blocked socket call returns early, a write
// that moved some bytes with a short count, one that moved none with EINTR. (Sockets, since
// some kernels restart interrupted pipe calls on their own.)
class ScopedInterruptingSignal {
 public:
  ScopedInterruptingSignal() {
    struct sigaction sa = {};
    sa.sa_handler = Ignore;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &old_);
  }
  ~ScopedInterruptingSignal() { sigaction(SIGUSR1, &old_, nullptr); }

 private:
  struct sigaction old_ = {};
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 4096);
  return s;
}

// A connected stream socket pair: [0] to read, [1] to write.
void SocketPair(UniqueFd* r, UniqueFd* w) {
  int p[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
  r->reset(p[0]);
  w->reset(p[1]);
}

TEST(FdIo, WriteAllResumesAfterSignalsAndShortWrites) {
  ScopedInterruptingSignal sig;
  UniqueFd r, w;
  SocketPair(&r, &w);
  int small = 16384;
  setsockopt(w.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const std::string data = Pattern(4 << 20);  // far beyond the socket's buffer
  SysResult<void> wrote;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    wrote = WriteAll(w.get(), data);
    w.reset();
    done = true;
  });
  std::string got;
  char buf[16384];
  for (;;) {
    if (!done) pthread_kill(writer.native_handle(), SIGUSR1);
    ssize_t n = read(r.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GE(n, 0) << errno;
    if (n == 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  writer.join();
  ASSERT_TRUE(wrote) << wrote.error();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "bytes lost, repeated or reordered";
}

TEST(FdIo, ReadAllResumesAfterSignalsAndReadsToTheEnd) {
  ScopedInterruptingSignal sig;
  UniqueFd r, w;
  SocketPair(&r, &w);
  // Small enough for the socket's buffer, so the writes below never wait for the reader.
  const std::string data = Pattern(40000);
  SysResult<std::string> read_back;
  std::thread reader([&] { read_back = ReadAll(r.get()); });
  // Small pieces with pauses, so that the reader is blocked when the signal comes.
  for (size_t off = 0; off < data.size(); off += 1000) {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    pthread_kill(reader.native_handle(), SIGUSR1);
    ASSERT_TRUE(WriteAll(w.get(), std::string_view(data).substr(off, 1000)));
  }
  w.reset();
  reader.join();
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_TRUE(*read_back == data);
}

TEST(FdIo, ErrorsAndLimits) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  UniqueFd r(p[0]), w(p[1]);
  ASSERT_TRUE(WriteAll(w.get(), "0123456789"));
  // A full non-blocking pipe reports EAGAIN instead of spinning.
  auto full = WriteAll(w.get(), std::string(1 << 20, 'x'));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), EAGAIN);
  EXPECT_EQ(WriteAll(r.get(), "x").error(), EBADF);
  EXPECT_TRUE(WriteAll(r.get(), "")) << "nothing to write touches nothing";
  EXPECT_EQ(ReadAll(-1).error(), EBADF);

  UniqueFd null(OpenNull());
  auto empty = ReadAll(null.get());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");

  // Exactly the limit is fine, one byte more is EFBIG.
  for (size_t limit : {size_t{10}, size_t{9}}) {
    int q[2];
    ASSERT_EQ(pipe2(q, O_CLOEXEC), 0);
    UniqueFd qr(q[0]), qw(q[1]);
    ASSERT_TRUE(WriteAll(qw.get(), "0123456789"));
    qw.reset();
    auto got = ReadAll(qr.get(), limit);
    if (limit == 10) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, "0123456789");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), EFBIG);
    }
  }
}

}  // namespace
}  // namespace tolv::platform
