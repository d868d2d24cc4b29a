#pragma once
// A certificate authority made for one test run with the openssl command, and server
// certificates issued by it.
#include <optional>
#include <string>
#include <vector>

#include "ws_server.hpp"

namespace test_support {

class TestCa {
 public:
  // Creates the authority in a new temporary directory; fails the current test when openssl
  // cannot.
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The authority's certificate (PEM), for SSL_CERT_FILE.
  const std::string& certificate_file() const { return ca_cert_; }
  // A server certificate and key for the given subject alternative names, e.g.
  // "DNS:localhost,IP:127.0.0.1".
  TlsFiles issue(const std::string& name, const std::string& subject_alt_names);

 private:
  std::string dir_;
  std::string ca_cert_;
  std::string ca_key_;
};

// Runs a program (searched on PATH) with the arguments and waits for it; true when it exited 0.
bool run_program(const std::vector<std::string>& argv);

// Sets an environment variable for the lifetime of the object, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace test_support
