#pragma once
// A throw-away certificate authority made with the openssl command, and server certificates
// signed by it, for TLS tests (the client side trusts it through SSL_CERT_FILE).
#include <filesystem>
#include <string>
#include <vector>

namespace vantorra_test {

struct ServerCertificate {
  std::filesystem::path cert;  // PEM
  std::filesystem::path key;   // PEM
};

class TestCa {
 public:
  // Makes the CA in a new temporary directory; aborts the test run on failure.
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::filesystem::path& ca_file() const { return ca_cert_; }
  // A certificate for the given subject alternative names ("DNS:localhost", "IP:127.0.0.1").
  ServerCertificate issue(const std::string& name, const std::vector<std::string>& alt_names);

 private:
  std::filesystem::path dir_;
  std::filesystem::path ca_cert_;
  std::filesystem::path ca_key_;
};

// Points OpenSSL-based clients of this process at the CA while it lives.
class TrustCa {
 public:
  explicit TrustCa(const TestCa& ca);
  ~TrustCa();

 private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace vantorra_test
