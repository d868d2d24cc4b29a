#include "fake_game_server.hpp"

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

namespace vantorra_test {

namespace {

// 64 lowercase hex digits, one random_device draw for each.
std::string random_ticket() {
  std::random_device device;
  std::string out;
  for (int i = 0; i < 64; ++i) out.push_back("0123456789abcdef"[device() % 16]);
  return out;
}

// Header values are compared case-insensitively. The unsigned char cast keeps tolower defined for
// bytes above 127.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

FakeGameServer::FakeGameServer(Options options)
    : options_(std::move(options)), ticket_(random_ticket()), signal_(state_.path() + "/opened") {
  FakeGateway::Options gateway;
  gateway.tls = TlsFiles{options_.certificate.cert.string(), options_.certificate.key.string()};
  gateway.world = options_.world;
  // The gateway asks this at each authentication and before each state, so a client counts as
  // attached only once the browser script has written the session URL.
  gateway.game_client = [this] { return browser_opened(); };
  gateway.web = [this](const HttpExchange& ex) { return serve(ex); };
  gateway_ = std::make_unique<FakeGateway>(std::move(gateway));
}

std::string FakeGameServer::origin() const { return "https://127.0.0.1:" + std::to_string(gateway_->port()); }

std::string FakeGameServer::gateway_url() const {
  return "wss://127.0.0.1:" + std::to_string(gateway_->port()) + "/gateway";
}

std::string FakeGameServer::session_url() const {
  return origin() + "/session?bot=" + options_.bot + "#ticket=" + ticket_;
}

std::optional<HttpReply> FakeGameServer::serve(const HttpExchange& ex) {
  const auto upgrade = ex.headers.find("upgrade");
  // A WebSocket upgrade on /gateway gets no reply here, so the gateway goes on to the handshake.
  // An upgrade on any other target falls through to the 404 below.
  if (ex.target == "/gateway" && upgrade != ex.headers.end() && lower(upgrade->second) == "websocket")
    return std::nullopt;
  // Activity pushes are kept apart and never reach seen_, so requests() lists only the other
  // traffic.
  if (ex.method == "POST" && ex.target == "/api/activity") {
    std::lock_guard lock(mutex_);
    activity_.push_back(ex);
    return HttpReply{204, ""};
  }
  {
    std::lock_guard lock(mutex_);
    seen_.push_back(ex);
  }
  if (ex.method != "POST" || ex.target != "/api/client-ticket") return HttpReply{404, "not found"};
  if (options_.ticket_reply) return options_.ticket_reply(ex);
  // Parsing without exceptions turns bad JSON into a discarded value that never equals expected,
  // so malformed bodies get 401 just like wrong credentials. Extra members also fail the match,
  // but member order does not matter.
  const auto body = nlohmann::json::parse(ex.body, nullptr, false);
  const nlohmann::json expected = {{"username", options_.username}, {"password", options_.password}};
  if (body != expected) return HttpReply{401, R"({"error":"invalid credentials"})"};
  return HttpReply{200, R"({"ticket":")" + ticket_ + "\"}"};
}

void FakeGameServer::install_browser(const std::string& dir) const {
  const std::string path = dir + "/xdg-open";
  // The expected URL is baked into the script. Any other call appends each of its arguments
  // followed by '|' to refused.
  std::ofstream(path) << "#!/bin/sh\n"
                      << "if [ $# -eq 1 ] && [ \"$1\" = '" << session_url() << "' ]; then\n"
                      << "  printf '%s' \"$1\" > '" << signal_ << "'\n"
                      << "  exit 0\n"
                      << "fi\n"
                      << "printf '%s|' \"$@\" >> '" << dir << "/refused'\n"
                      << "exit 1\n";
  ::chmod(path.c_str(), 0755);
}

bool FakeGameServer::browser_opened() const {
  std::ifstream in(signal_);
  std::stringstream text;
  text << in.rdbuf();
  // A missing signal file reads as empty, which never matches the URL.
  return text.str() == session_url();
}

std::vector<HttpExchange> FakeGameServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<HttpExchange> FakeGameServer::activity() const {
  std::lock_guard lock(mutex_);
  return activity_;
}

std::size_t FakeGameServer::gateway_connections() const {
  std::size_t n = 0;
  // Counts only connections whose record says the handshake opened, not every accepted socket.
  for (const auto& c : gateway_->connections()) n += c->record().opened ? 1 : 0;
  return n;
}

}  // namespace vantorra_test
