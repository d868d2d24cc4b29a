/*
 * Forwards TCP connections on the loopback address. The constructor binds a listener to a free
 * port and starts the accept thread; for each client that thread connects to a backend picked by
 * arrival order and hands the pair to a new pump thread. Each pump copies bytes in both directions
 * and closes both sockets when done. The shared stop_ flag ends every loop within about 50 ms, and
 * the destructor joins the accept thread before it joins the pumps, so no pump is added while they
 * are being joined.
 */
#include "tcp_router.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vantorra_test {

namespace {

sockaddr_in loopback(unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

TcpRouter::TcpRouter(std::vector<unsigned short> backends) : backends_(std::move(backends)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port; getsockname then reads back the port it chose.
  auto a = loopback(0);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0)
    throw std::runtime_error("router: cannot listen");
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TcpRouter::~TcpRouter() {
  stop_ = true;
  acceptor_.join();
  ::close(listener_);
  std::lock_guard lock(mutex_);
  for (auto& t : pumps_) t.join();
}

void TcpRouter::accept_loop() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const std::size_t n = accepted_++;
    // Connections past the end of the list reuse the last backend: with backends {5001, 5002}, the
    // third connection goes to 5002.
    const unsigned short to = backends_.at(n < backends_.size() ? n : backends_.size() - 1);
    const int backend = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto a = loopback(to);
    // When the backend cannot be reached the client is closed at once, so it sees the connection
    // drop; the connection still counts in accepted_.
    if (backend < 0 || ::connect(backend, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(client);
      if (backend >= 0) ::close(backend);
      continue;
    }
    std::lock_guard lock(mutex_);
    pumps_.emplace_back([this, client, backend] { pump(client, backend); });
  }
}

// Copies both ways until both sides have ended their sending, passing each end on.
void TcpRouter::pump(int client, int backend) {
  bool open[2] = {true, true};  // client->backend, backend->client
  const int from[2] = {client, backend};
  const int to[2] = {backend, client};
  char buf[16384];
  while (!stop_ && (open[0] || open[1])) {
    // A negative descriptor makes poll skip that entry, so a direction that has ended is no longer
    // watched.
    pollfd p[2] = {{open[0] ? from[0] : -1, POLLIN, 0}, {open[1] ? from[1] : -1, POLLIN, 0}};
    if (::poll(p, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR count as readable, so read() reports the end or the error and the
      // direction is then closed.
      if (!open[i] || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(from[i], buf, sizeof buf);
      bool ok = n > 0;
      for (ssize_t done = 0; ok && done < n;) {
        // MSG_NOSIGNAL makes a send to a peer that has gone return an error instead of raising
        // SIGPIPE.
        const ssize_t w = ::send(to[i], buf + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
        if (w <= 0) ok = false; else done += w;
      }
      // End of input, a read error or a failed send ends one direction only; the half-close passes
      // that end on, so the receiver reads end of file while the opposite direction keeps flowing.
      if (!ok) {
        open[i] = false;
        ::shutdown(to[i], SHUT_WR);
      }
    }
  }
  ::close(client);
  ::close(backend);
}

}  // namespace vantorra_test
