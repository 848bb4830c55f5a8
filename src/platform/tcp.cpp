/*
 * Wraps a non-blocking TCP client socket whose every wait goes through poll against a deadline.
 * The deadline is computed once per call from that call's limit. connect resolves the host and
 * tries each address in turn. receive and send_all retry on EAGAIN after waiting for readiness.
 * The object alone owns the descriptor and is move-only; -1 marks an empty or moved-from socket,
 * on which receive reports Failed and send_all returns false.
 */
#include "platform/tcp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace orbivane::platform {
namespace {

using Clock = std::chrono::steady_clock;

#ifdef MSG_NOSIGNAL
// With MSG_NOSIGNAL, a send to a vanished peer fails with EPIPE instead of raising SIGPIPE.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;
#endif

// Milliseconds left until the deadline, for poll: 0 once it has passed.
int left_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // The lower bound turns a passed deadline into a poll that does not block. The upper bound makes
  // one wait_for last at most 60 s, even when the deadline is later.
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60000));
}

// Waits for the events on fd until the deadline; false on a time-out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // After EINTR the loop recomputes the time left, so signals do not stretch the wait.
    const int r = poll(&p, 1, left_ms(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // the next call on fd reports the error
  }
}

void set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  // Non-blocking mode lets connect, recv and send return at once instead of outliving the
  // deadline. FD_CLOEXEC keeps the socket out of programs started by exec.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

std::variant<TcpSocket, std::string> TcpSocket::connect(const std::string& host, uint16_t port,
                                                         std::chrono::milliseconds limit) {
  // One deadline covers every address tried, so a slow first address leaves less time for the
  // others.
  const auto deadline = Clock::now() + limit;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service is a decimal port, so no service-name lookup is needed.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); r != 0) {
    return std::string(gai_strerror(r));
  }
  std::string reason = std::strerror(ETIMEDOUT);
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) {
      reason = std::strerror(errno);
      continue;
    }
    set_nonblocking(fd);
    int error = 0;
    // A non-blocking connect either succeeds at once, or returns EINPROGRESS and reports its
    // outcome through SO_ERROR once the socket is writable. Any other errno fails this address.
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        if (wait_for(fd, POLLOUT, deadline)) {
          socklen_t len = sizeof error;
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
        } else {
          error = ETIMEDOUT;
        }
      }
    }
    if (error == 0) {
      freeaddrinfo(found);
      const int one = 1;
      // Turning off Nagle's delay sends small writes at once; a failure here is ignored.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return TcpSocket(fd);
    }
    reason = std::strerror(error);
    ::close(fd);
    // Once the deadline has passed, the remaining addresses are not tried.
    if (Clock::now() >= deadline) break;
  }
  freeaddrinfo(found);
  return reason;
}

// The source is left with -1, so its destructor closes nothing.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TcpSocket::~TcpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

TcpSocket::Received TcpSocket::receive(void* buffer, size_t capacity,
                                       std::chrono::milliseconds wait) {
  if (fd_ < 0) return {0, Status::Failed};
  const auto deadline = Clock::now() + wait;
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, capacity, 0);
    if (n > 0) return {std::min(static_cast<size_t>(n), capacity), Status::Data};
    // recv returns 0 both at end of stream and when asked for 0 bytes; only the first is Closed. A
    // shutdown() on another thread also ends up here as Closed.
    if (n == 0) return {0, capacity == 0 ? Status::Data : Status::Closed};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {0, Status::Failed};
    // Sleeps until readable, then loops back to recv.
    if (!wait_for(fd_, POLLIN, deadline)) return {0, Status::Timeout};
  }
}

bool TcpSocket::send_all(const void* data, size_t size, std::chrono::milliseconds limit) {
  if (fd_ < 0) return false;
  const auto deadline = Clock::now() + limit;
  const auto* p = static_cast<const char*>(data);
  // Partial sends advance the pointer until every byte is out.
  while (size > 0) {
    const ssize_t n = ::send(fd_, p, size, SEND_FLAGS);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!wait_for(fd_, POLLOUT, deadline)) return false;
  }
  return true;
}

void TcpSocket::shutdown() {
  // Only shuts the connection down; the descriptor stays valid for the other thread until the
  // destructor closes it.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace orbivane::platform
