#pragma once
// What the client's tests share: a data directory with a collision file, shortened time limits,
// and connecting to a fake gateway.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "async_runner.hpp"
#include "fake_gateway.hpp"
#include "test_ca.hpp"
#include "vantorra_sdk/client/client.hpp"

namespace vantorra_test {

class ClientFixture : public ::testing::Test {
 protected:
  ClientFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorra-client-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir = pattern;
    collision = dir / "collision.json";
    std::ofstream(collision) << R"({"tiles":[],"zones":[],"doors":[]})";
  }
  ~ClientFixture() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Limits short enough for tests, long enough for a loaded machine; a state arrives about
  // every 500 ms.
  static vantorra_sdk::Timings fast() {
    using namespace std::chrono_literals;
    vantorra_sdk::Timings t;
    t.connect = 3s;
    t.authentication = 1s;
    t.close_wait = 1s;
    t.first_observation = 1500ms;
    t.in_game = 1500ms;
    t.acknowledgement = 800ms;
    return t;
  }

  vantorra_sdk::ConnectTarget target(const std::string& url, const std::string& password = "pw") const {
    return vantorra_sdk::ConnectTarget{url, "bot", {{"password", password}, {"username", "bot"}}, collision};
  }

  vantorra_sdk::Result<vantorra_sdk::Client> connect(const FakeGateway& gateway, bool wait_for_client = true,
                                                     vantorra_sdk::Timings timings = fast()) {
    return runner.run(vantorra_sdk::Client::connect_to(target(gateway.url()), wait_for_client, timings));
  }

  std::filesystem::path dir;
  std::filesystem::path collision;
  AsyncRunner runner;
};

}  // namespace vantorra_test
