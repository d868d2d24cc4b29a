#pragma once
// A TCP forwarder on 127.0.0.1 that sends each accepted connection, byte for byte, to a backend
// chosen by its arrival order. It lets one origin be served by several local servers when the
// client contacts them one after another.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorra_test {

class TcpRouter {
 public:
  // Connection n goes to backends[n]; later ones go to the last backend.
  explicit TcpRouter(std::vector<unsigned short> backends);
  ~TcpRouter();
  TcpRouter(const TcpRouter&) = delete;
  TcpRouter& operator=(const TcpRouter&) = delete;

  unsigned short port() const { return port_; }
  std::size_t accepted() const { return accepted_; }

 private:
  void accept_loop();
  void pump(int client, int backend);

  std::vector<unsigned short> backends_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> pumps_;
};

}  // namespace vantorra_test
