// A TCP client connection with time limits on every wait, for receivers
// served over the network. Sockets differ between systems, so they live here.
//
// Threads: one thread reads while another sends and finally calls
// shutdown(), which wakes the reader; the socket is closed by the destructor
// once neither uses it any more.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace orbivane::platform {

class TcpSocket {
 public:
  enum class Status { Data, Timeout, Closed, Failed };
  struct Received {
    size_t bytes = 0;  // Data only; never more than asked for
    Status status = Status::Failed;
  };

  // Connects to host (a name or an IP literal) and port, trying each address
  // the system gives until one answers; all within `limit`. The system's
  // reason for the last failure when none connects.
  static std::variant<TcpSocket, std::string> connect(const std::string& host, uint16_t port,
                                                       std::chrono::milliseconds limit);

  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;
  ~TcpSocket();

  // Waits up to `wait` for bytes and takes at most `capacity` of them.
  Received receive(void* buffer, size_t capacity, std::chrono::milliseconds wait);
  // Sends every byte within `limit`; false when the peer is gone or slow.
  bool send_all(const void* data, size_t size, std::chrono::milliseconds limit);
  // Ends both directions: a receive blocked on another thread returns.
  void shutdown();

 private:
  explicit TcpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace orbivane::platform
