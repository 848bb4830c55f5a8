// A scripted rtl_tcp server on 127.0.0.1 for tests: it sends a greeting
// (whole or in pieces), then streams a fixed I/Q pattern in pieces of given
// sizes, stalls, or closes; it records every byte the client sends.
#pragma once

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orbivane::testing_support {

// The 12-byte greeting of a server with this magic, tuner type and gain count.
inline std::string rtltcp_greeting(const char* magic, uint32_t tuner, uint32_t gains) {
  std::string g(magic, 4);
  for (uint32_t v : {tuner, gains}) {
    for (int shift = 24; shift >= 0; shift -= 8) g += static_cast<char>((v >> shift) & 0xff);
  }
  return g;
}

// A loopback port on which nothing listens right now: bound once, then
// closed.
inline uint16_t free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

class ScriptedRtlTcp {
 public:
  enum class Then { Stream, Stall, Close };
  struct Script {
    std::string greeting = rtltcp_greeting("RTL0", 5, 29);
    size_t greeting_piece = 12;             // bytes per send of the greeting
    Then then = Then::Stall;
    std::vector<size_t> pieces = {65536};   // Stream: piece sizes, repeated
    std::chrono::milliseconds gap{0};       // pause between pieces
    uint64_t stream_bytes = UINT64_MAX;     // Stream: then close
  };
  // Every streamed pair is (I_BYTE, Q_BYTE).
  static constexpr uint8_t I_BYTE = 0xC0;
  static constexpr uint8_t Q_BYTE = 0x40;

  explicit ScriptedRtlTcp(Script script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 4);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedRtlTcp() {
    stop_.store(true);
    thread_.join();
    close(listener_);
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Waits until the client has sent at least `count` bytes; all it sent.
  std::vector<uint8_t> received(size_t count, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  bool wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }

  // Takes what the client sent; false once it is gone.
  bool drain(int fd) {
    while (wait_readable(fd, 0)) {
      uint8_t buf[256];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      std::lock_guard<std::mutex> lock(mutex_);
      received_.insert(received_.end(), buf, buf + n);
      changed_.notify_all();
    }
    return true;
  }

  bool send_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
      // A client that stops reading must not keep the server from stopping.
      pollfd w{fd, POLLOUT, 0};
      if (poll(&w, 1, 20) <= 0) {
        if (stop_.load()) return false;
        continue;
      }
      const ssize_t sent = send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && errno == EAGAIN) continue;
      if (sent <= 0) return false;
      p += sent;
      n -= static_cast<size_t>(sent);
    }
    return true;
  }

  void pause() {
    if (script_.gap.count() > 0) std::this_thread::sleep_for(script_.gap);
  }

  void serve() {
    int fd = -1;
    while (!stop_.load() && fd < 0) {
      if (wait_readable(listener_, 20)) fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0) return;
    const auto* greeting = reinterpret_cast<const uint8_t*>(script_.greeting.data());
    for (size_t at = 0; at < script_.greeting.size() && !stop_.load();) {
      const size_t n = std::min(script_.greeting_piece, script_.greeting.size() - at);
      send_all(fd, greeting + at, n);
      at += n;
      pause();
    }
    uint64_t streamed = 0;
    size_t piece = 0;
    std::vector<uint8_t> pattern;
    while (!stop_.load() && script_.then != Then::Close) {
      if (!drain(fd)) break;
      if (script_.then == Then::Stall || streamed >= script_.stream_bytes) {
        wait_readable(fd, 20);
        continue;
      }
      const size_t n = static_cast<size_t>(std::min<uint64_t>(
          script_.pieces[piece++ % script_.pieces.size()], script_.stream_bytes - streamed));
      pattern.resize(n);
      for (size_t k = 0; k < n; ++k) pattern[k] = (streamed + k) % 2 == 0 ? I_BYTE : Q_BYTE;
      if (!send_all(fd, pattern.data(), n)) break;
      streamed += n;
      if (streamed >= script_.stream_bytes) break;
      pause();
    }
    close(fd);
  }

  Script script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> received_;
  std::thread thread_;
};

}  // namespace orbivane::testing_support
