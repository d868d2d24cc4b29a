#pragma once
// A port on 127.0.0.1 on which nothing listens for as long as the object lives: its socket is bound
// but never listens, so a connection to it is refused and no other socket can take the port.
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace vantorra_test {

class ClosedPort {
 public:
  ClosedPort() : socket_(io_) {
    socket_.open(boost::asio::ip::tcp::v4());
    socket_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(socket_.local_endpoint().port()) + "/"; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
};

}  // namespace vantorra_test
