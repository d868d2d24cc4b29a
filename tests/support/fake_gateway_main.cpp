// The fake gateway as a program of its own, for end-to-end tests of the real server binary.
// It prints "listening <port>" once it accepts connections and runs until its standard input
// closes.
//
//   fake-gateway [--port N] [--answer attached|not-attached|unstated|refused|sdk-error|silence]
//                [--ack on-time|never|rejected|twice] [--ack-delay MS] [--stamp-offset MS]
//                [--interval MS] [--no-publish]
#include <iostream>
#include <map>
#include <string>

#include "fake_gateway.hpp"

namespace {

using vantorra_test::FakeGateway;

// Every error path prints one line to standard error and exits with status 2.
int usage(const std::string& why) {
  std::cerr << "fake-gateway: " << why << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Only these six answers and four acknowledgements are accepted by name; any other name is a
  // usage error.
  const std::map<std::string, FakeGateway::Answer> answers = {
      {"attached", FakeGateway::Answer::Attached},         {"not-attached", FakeGateway::Answer::NotAttached},
      {"unstated", FakeGateway::Answer::AttachedUnstated}, {"refused", FakeGateway::Answer::Refused},
      {"sdk-error", FakeGateway::Answer::SdkError},        {"silence", FakeGateway::Answer::Silence},
  };
  const std::map<std::string, FakeGateway::Ack> acks = {
      {"on-time", FakeGateway::Ack::OnTime},
      {"never", FakeGateway::Ack::Never},
      {"rejected", FakeGateway::Ack::Rejected},
      {"twice", FakeGateway::Ack::Twice},
  };
  FakeGateway::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Consumes the next argument when there is one. A flag given last gets an empty value, which
    // the numeric conversions reject by throwing and the name lookups treat as unknown.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    try {
      if (arg == "--port") {
        options.port = static_cast<unsigned short>(std::stoul(value()));
      } else if (arg == "--answer") {
        auto it = answers.find(value());
        if (it == answers.end()) return usage("unknown answer");
        options.answer = it->second;
      } else if (arg == "--ack") {
        auto it = acks.find(value());
        if (it == acks.end()) return usage("unknown acknowledgement");
        options.ack = it->second;
      } else if (arg == "--ack-delay") {
        options.ack_delay = std::chrono::milliseconds(std::stol(value()));
      } else if (arg == "--stamp-offset") {
        options.stamp_offset_ms = std::stoll(value());
      } else if (arg == "--interval") {
        options.interval = std::chrono::milliseconds(std::stol(value()));
      } else if (arg == "--no-publish") {
        options.publish = false;
      } else {
        return usage("unknown argument " + arg);
      }
    } catch (const std::exception&) {
      return usage("bad value for " + arg);
    }
  }
  try {
    FakeGateway gateway(std::move(options));
    // endl flushes, so a parent reading the pipe sees the port line as soon as the gateway is
    // constructed.
    std::cout << "listening " << gateway.port() << std::endl;
    std::string line;
    // Lines are read and discarded. End of input ends the loop, and leaving the scope destroys the
    // gateway, which stops its timer and server before exit 0.
    while (std::getline(std::cin, line)) {}
  } catch (const std::exception& e) {
    // A failure while constructing the gateway is reported like a bad argument, with status 2.
    return usage(e.what());
  }
  return 0;
}
