/*
 * Implements the fake gateway. The static helpers build the JSON messages it writes, and a shared
 * Impl owns a WsServer, a timer thread and the mutable options. Each incoming text goes through
 * on_text: the first text on a connection is treated as authentication and answered directly
 * according to Answer, and later texts are treated as actions. States and acknowledgements go into
 * a time-ordered multimap that run_timer drains on its own thread, so they are sent from that
 * thread. Tests change behaviour through the set_ knobs, which take the same mutex the timer and
 * handlers read under.
 */
#include "fake_gateway.hpp"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "vantorra_sdk/json/json.hpp"

namespace vantorra_test {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Adapts a shared WorldSim to GatewayWorld by forwarding both calls, so the test can inspect the
// same simulator through its own pointer.
class SimWorld final : public GatewayWorld {
 public:
  explicit SimWorld(std::shared_ptr<WorldSim> sim) : sim_(std::move(sim)) {}
  json state() override { return sim_->state(); }
  bool apply(const json& action) override { return sim_->apply(action); }

 private:
  std::shared_ptr<WorldSim> sim_;
};

}  // namespace

std::shared_ptr<GatewayWorld> world_of(std::shared_ptr<WorldSim> sim) {
  return std::make_shared<SimWorld>(std::move(sim));
}

// Milliseconds since the system clock's epoch, the base for every stateReceivedAt stamp.
std::uint64_t FakeGateway::wall_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// With attached empty, the clientAttached member is left out entirely; this is what
// AttachedUnstated sends.
std::string FakeGateway::connected(bool success, std::optional<bool> attached) {
  std::string out;
  vantorra_sdk::json::ObjectWriter message(out);
  message.member("type", "sdk_connected").member("success", success);
  if (attached) message.member("clientAttached", *attached);
  message.close();
  return out;
}

std::string FakeGateway::state_message(const json& state, std::uint64_t stamp_ms) {
  std::string out;
  vantorra_sdk::json::ObjectWriter message(out);
  message.member("type", "sdk_state").member("state", state).member("stateReceivedAt", stamp_ms);
  message.close();
  return out;
}

// For example, extra {"result":{"x":1},"note":"n"} with success false gives result
// {"x":1,"success":false}, then a top-level note member after it. A result in extra that is not an
// object is not used for the result, and since key "result" is always skipped in the loop it is
// not copied either.
std::string FakeGateway::action_result(const std::string& action_id, bool success, const json& extra) {
  json result = json::object();
  if (auto more = extra.find("result"); more != extra.end() && more->is_object()) result = *more;
  result["success"] = success;
  std::string out;
  vantorra_sdk::json::ObjectWriter message(out);
  message.member("type", "sdk_action_result").member("actionId", std::string_view(action_id)).member("result", result);
  for (const auto& [key, value] : extra.items())
    if (key != "result") message.member(key, value);
  message.close();
  return out;
}

struct FakeGateway::Impl : std::enable_shared_from_this<Impl> {
  // Fills in the default world before anything reads options.world.
  explicit Impl(Options o) : options(std::move(o)) {
    if (!options.world) options.world = world_of(std::make_shared<WorldSim>());
  }

  Options options;  // the knobs below are read and changed under `mutex`
  mutable std::mutex mutex;
  std::condition_variable wake;
  // Maps due time to task. A multimap keeps tasks that fall due at the same instant, in insertion
  // order.
  std::multimap<Clock::time_point, std::function<void()>> tasks;
  bool stopping = false;
  // Records whether a connection has already sent its first text. It is keyed by raw pointer, and
  // entries stay for the gateway's lifetime.
  std::map<const ServerConnection*, bool> answered;
  std::thread timer;
  std::unique_ptr<WsServer> server;

  void start() {
    WsServer::Options server_options;
    server_options.tls = options.tls;
    server_options.port = options.port;
    server_options.on_request = options.web;
    // The text handler holds only a weak pointer, so a callback that arrives after Impl is gone
    // returns true without touching it.
    std::weak_ptr<Impl> weak = shared_from_this();
    server_options.on_text = [weak](std::shared_ptr<ServerConnection> conn, const std::string& text) {
      auto self = weak.lock();
      return self ? self->on_text(std::move(conn), text) : true;
    };
    server = std::make_unique<WsServer>(std::move(server_options));
    // The thread captures a raw this pointer; stop joins it before Impl can be destroyed.
    timer = std::thread([this] { run_timer(); });
  }

  // Setting stopping and clearing tasks under the lock makes schedule refuse new work. The timer
  // is then joined, and only after that is the server torn down, so no task runs while the server
  // is being destroyed.
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      tasks.clear();
    }
    wake.notify_all();
    if (timer.joinable()) timer.join();
    server.reset();
  }

  // Sleeps until the earliest due time or a notify. Each wake rechecks from the top, because an
  // earlier task may have arrived meanwhile. Tasks run with the lock released, so a task may call
  // schedule or take the mutex itself, as publish does.
  void run_timer() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (tasks.empty()) {
        wake.wait(lock);
        continue;
      }
      auto first = tasks.begin();
      if (const Clock::time_point due = first->first; due > Clock::now()) {
        wake.wait_until(lock, due);
        continue;
      }
      auto task = std::move(first->second);
      tasks.erase(first);
      lock.unlock();
      task();
      lock.lock();
    }
  }

  void schedule(std::chrono::milliseconds delay, std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      // After stop nothing is queued, so a publish that runs during shutdown ends its own chain.
      if (stopping) return;
      tasks.emplace(Clock::now() + delay, std::move(task));
    }
    wake.notify_all();
  }

  std::uint64_t stamp() const {
    std::lock_guard lock(mutex);
    return stamp_locked();
  }
  // With `mutex` held.
  std::uint64_t stamp_locked() const {
    // A negative offset can push the stamp before the epoch; it is clamped to 0 rather than
    // wrapping. For example, wall 1000 with offset -5000 gives -4000, which becomes 0.
    std::int64_t ms = static_cast<std::int64_t>(wall_ms()) + options.stamp_offset_ms;
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }

  bool on_text(std::shared_ptr<ServerConnection> conn, const std::string& text) {
    bool first;
    {
      std::lock_guard lock(mutex);
      // operator[] inserts false for a new connection, so only the first text on each connection
      // counts as authentication.
      first = !answered[conn.get()];
      answered[conn.get()] = true;
    }
    if (first) {
      answer(conn);
      // Returning false tells the server to read nothing more from this connection.
      return options.read_after_answer;
    }
    handle_action(conn, text);
    return true;
  }

  void answer(const std::shared_ptr<ServerConnection>& conn) {
    if (options.ping_first) conn->send_ping("auth-ping");
    bool attached = false;
    Answer given = options.answer;
    // game_client overrides answer: true behaves as Attached and false as NotAttached.
    if (options.game_client) given = options.game_client() ? Answer::Attached : Answer::NotAttached;
    switch (given) {
      case Answer::Attached:
        conn->send_text(connected(true, true));
        attached = true;
        break;
      case Answer::AttachedThenClose:
        conn->send_text(connected(true, true));
        // attached stays false here, so no publishing is scheduled after the close.
        conn->send_close(1000);
        break;
      case Answer::NotAttached:
        conn->send_text(connected(true, false));
        // Publishing is scheduled here too. publish asks game_client before each state, so states
        // begin once a client attaches.
        attached = true;
        break;
      case Answer::AttachedUnstated:
        conn->send_text(connected(true, std::nullopt));
        attached = true;
        break;
      case Answer::Refused: conn->send_text(connected(false, true)); break;
      case Answer::SdkError: conn->send_text(R"({"type":"sdk_error","message":"invalid credentials"})"); break;
      case Answer::Info: conn->send_text(R"({"type":"sdk_info","message":"welcome"})"); break;
      case Answer::State: conn->send_text(state_message(options.world->state(), stamp())); break;
      case Answer::Invalid: conn->send_text("{\"type\":\"sdk_connected\""); break;
      case Answer::Binary: conn->send_binary(connected(true, true)); break;
      case Answer::Close: conn->send_close(1000); break;
      case Answer::Drop: conn->drop(); break;
      case Answer::Pong: conn->send_pong("unasked"); break;
      case Answer::Silence: break;
    }
    bool publishing;
    {
      std::lock_guard lock(mutex);
      publishing = options.publish;
    }
    // A not-attached answer may be followed by a game client attaching later.
    if (attached && publishing) {
      std::weak_ptr<ServerConnection> weak = conn;
      schedule(options.first_state_delay, [this, weak] { publish(weak); });
    }
  }

  // Reschedules itself every interval while the connection exists and has not ended, even while
  // publishing is off or no game client is attached. Turning either on therefore resumes states
  // without starting a new chain.
  void publish(const std::weak_ptr<ServerConnection>& weak) {
    auto conn = weak.lock();
    if (!conn || conn->ended()) return;
    bool on;
    std::chrono::milliseconds interval;
    {
      std::lock_guard lock(mutex);
      on = options.publish;
      interval = options.interval;
    }
    if (on && (!options.game_client || options.game_client())) {
      json state = options.world->state();
      // Queued under the knobs' lock, stamped as they stand: once set_publishing or
      // set_stamp_offset has returned, no state goes out that missed the change.
      std::lock_guard lock(mutex);
      // publish is read again under the lock because set_publishing may have turned it off while
      // the state was being built.
      if (options.publish) conn->send_text(state_message(state, stamp_locked()));
    }
    schedule(interval, [this, weak] { publish(weak); });
  }

  void handle_action(const std::shared_ptr<ServerConnection>& conn, const std::string& text) {
    json message = json::parse(text, nullptr, false);
    // A text is ignored without reply unless it is a JSON object of type sdk_action with a string
    // actionId and an action member.
    if (!message.is_object() || message.value("type", "") != "sdk_action") return;
    auto id_it = message.find("actionId");
    auto action_it = message.find("action");
    if (id_it == message.end() || !id_it->is_string() || action_it == message.end()) return;
    std::string id = *id_it;
    // The acknowledgement is settled before the world records the action, so a test that sees
    // the action and then changes the knobs changes only later ones.
    Ack ack;
    std::chrono::milliseconds delay;
    json extra;
    {
      std::lock_guard lock(mutex);
      ack = options.ack;
      delay = options.ack_delay;
      extra = options.ack_extra;
    }
    // The world's verdict is taken at receipt, even when the reply is delayed or never sent.
    bool accepted = options.world->apply(*action_it);
    std::weak_ptr<ServerConnection> weak = conn;
    // Builds a task that sends the text only if the connection still exists when the delay runs
    // out.
    auto reply = [weak](std::string text) {
      return [weak, text = std::move(text)] {
        if (auto c = weak.lock()) c->send_text(text);
      };
    };
    switch (ack) {
      case Ack::OnTime:
      // OnTime and Late behave the same here: both wait ack_delay.
      case Ack::Late: schedule(delay, reply(action_result(id, accepted, extra))); break;
      case Ack::Never: break;
      case Ack::Rejected: schedule(delay, reply(action_result(id, false, extra))); break;
      case Ack::Twice:
        schedule(delay, reply(action_result(id, accepted, extra)));
        schedule(delay, reply(action_result(id, accepted, extra)));
        break;
      // WrongId sends success true and leaves out ack_extra, whatever the world decided.
      case Ack::WrongId: schedule(delay, reply(action_result("other-" + id, true))); break;
    }
  }

  // Returns the last connection the server lists, or null when there is none. The send helpers
  // below act on it and do nothing on null.
  std::shared_ptr<ServerConnection> latest() const {
    auto all = server->connections();
    return all.empty() ? nullptr : all.back();
  }
};

FakeGateway::FakeGateway() : FakeGateway(Options{}) {}

// start runs after make_shared because shared_from_this needs an owning shared_ptr to exist
// already.
FakeGateway::FakeGateway(Options options) : impl_(std::make_shared<Impl>(std::move(options))) { impl_->start(); }

FakeGateway::~FakeGateway() { impl_->stop(); }

unsigned short FakeGateway::port() const { return impl_->server->port(); }

std::string FakeGateway::url(const std::string& host) const { return impl_->server->url(host, "/"); }

void FakeGateway::set_stamp_offset(std::int64_t ms) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.stamp_offset_ms = ms;
}

void FakeGateway::set_publishing(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.publish = on;
}

void FakeGateway::set_ack(Ack ack, std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.ack = ack;
  impl_->options.ack_delay = delay;
}

void FakeGateway::set_ack_extra(json extra) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.ack_extra = std::move(extra);
}

std::shared_ptr<ServerConnection> FakeGateway::connection(std::size_t n) const { return impl_->server->connection(n); }

std::vector<std::shared_ptr<ServerConnection>> FakeGateway::connections() const { return impl_->server->connections(); }

std::size_t FakeGateway::accepted() const { return impl_->server->accepted(); }

std::vector<std::string> FakeGateway::texts(std::size_t n) const {
  // A zero wait makes texts return an empty list at once when connection n does not exist yet.
  auto conn = impl_->server->connection(n, std::chrono::milliseconds(0));
  return conn ? conn->record().texts : std::vector<std::string>{};
}

bool FakeGateway::wait_for_texts(std::size_t count, std::size_t n, std::chrono::milliseconds limit) const {
  // The limit is spent twice, once waiting for the connection and once for the texts, so the call
  // can take up to twice the limit.
  auto conn = impl_->server->connection(n, limit);
  return conn &&
         conn->wait_until([count](const ServerConnection::Record& r) { return r.texts.size() >= count; }, limit);
}

// Only received texts are parsed, so this lists the ids the client sent, whether or not they were
// acknowledged.
std::vector<std::string> FakeGateway::action_ids(std::size_t n) const {
  std::vector<std::string> ids;
  for (const auto& text : texts(n)) {
    json message = json::parse(text, nullptr, false);
    if (message.is_object() && message.value("type", "") == "sdk_action" && message.contains("actionId") &&
        message["actionId"].is_string())
      ids.push_back(message["actionId"]);
  }
  return ids;
}

void FakeGateway::send_text(std::string text) {
  if (auto c = impl_->latest()) c->send_text(std::move(text));
}

void FakeGateway::send_state(std::int64_t stamp_offset_ms) {
  // Uses only the offset passed in, not the stamp_offset_ms knob. Negative results clamp to 0 as
  // in stamp_locked.
  std::int64_t ms = static_cast<std::int64_t>(wall_ms()) + stamp_offset_ms;
  send_text(state_message(impl_->options.world->state(), ms < 0 ? 0 : static_cast<std::uint64_t>(ms)));
}

void FakeGateway::send_oversized() { send_text(std::string(2097153, ' ')); }

void FakeGateway::send_binary(std::string data) {
  if (auto c = impl_->latest()) c->send_binary(std::move(data));
}

void FakeGateway::ping(std::string payload) {
  if (auto c = impl_->latest()) c->send_ping(std::move(payload));
}

void FakeGateway::close(std::optional<std::uint16_t> code) {
  if (auto c = impl_->latest()) c->send_close(code);
}

void FakeGateway::drop() {
  if (auto c = impl_->latest()) c->drop();
}

}  // namespace vantorra_test
