#pragma once
// What the client's tests share: a data directory with a collision file, time limits for the calls
// that are to succeed and for those that are to time out, and connecting to a fake gateway.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

  // Limits long beside a loaded machine for everything the fake gateway or the test must beat, so
  // that a call whose answer is no time-out never reaches one. How old a state may be and the wait
  // for the gateway's reaction to a close keep the library's values.
  static vantorra_sdk::Timings patient() {
    using T = vantorra_sdk::Timings;
    const vantorra_sdk::Clock::duration long_limit = std::chrono::seconds(30);
    T t;
    for (auto limit : {&T::connect, &T::authentication, &T::first_observation, &T::in_game, &T::acknowledgement,
                       &T::segment_wait, &T::route, &T::door_wait, &T::dialog_wait, &T::transfer_wait, &T::modal_wait,
                       &T::tab_wait, &T::design_wait, &T::accept_wait, &T::pickup_wait, &T::logs_wait, &T::bank_wait})
      t.*limit = std::max(t.*limit, long_limit);
    return t;
  }

  // Short limits, for the calls whose answer is one of them running out: a second or so, enough
  // for a few states at the fake gateway's interval.
  static vantorra_sdk::Timings fast() {
    using namespace std::chrono_literals;
    using T = vantorra_sdk::Timings;
    T t;
    t.connect = 3s;
    t.authentication = 1s;
    t.close_wait = 1s;
    t.first_observation = 1500ms;
    t.in_game = 1500ms;
    t.acknowledgement = 800ms;
    for (auto wait : {&T::segment_wait, &T::door_wait, &T::dialog_wait, &T::transfer_wait, &T::modal_wait, &T::tab_wait,
                      &T::design_wait, &T::accept_wait, &T::pickup_wait, &T::logs_wait, &T::bank_wait})
      t.*wait = 1200ms;
    return t;
  }

  // patient() with the one limit as short as fast() has it, for a call whose answer is its time-out.
  static vantorra_sdk::Timings timing_out(vantorra_sdk::Clock::duration vantorra_sdk::Timings::*limit) {
    vantorra_sdk::Timings t = patient();
    t.*limit = fast().*limit;
    return t;
  }

  vantorra_sdk::ConnectTarget target(const std::string& url, const std::string& password = "pw") const {
    return vantorra_sdk::ConnectTarget{url, "bot", {{"password", password}, {"username", "bot"}}, collision};
  }

  vantorra_sdk::Result<vantorra_sdk::Client> connect(const FakeGateway& gateway, bool wait_for_client = true,
                                                     vantorra_sdk::Timings timings = patient()) {
    return runner.run(vantorra_sdk::Client::connect_to(target(gateway.url()), wait_for_client, timings));
  }

  std::filesystem::path dir;
  std::filesystem::path collision;
  AsyncRunner runner;
};

}  // namespace vantorra_test
