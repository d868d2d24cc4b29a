/*
 * Creates a temporary certificate authority with the openssl command line and signs server
 * certificates with it; every file lives in one directory that the destructor removes. TrustCa
 * sets SSL_CERT_FILE to the CA's certificate while it lives, then restores the earlier value or
 * unsets the variable.
 */
#include "test_ca.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>

namespace vantorra_test {

namespace fs = std::filesystem;

namespace {
void run(const std::string& command) {
  // The command's output is discarded, and a failure aborts the whole run, because the TLS tests
  // that follow have no certificates without it.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    std::cerr << "test CA: command failed: " << command << "\n";
    std::abort();
  }
}
}  // namespace

TestCa::TestCa() {
  std::string templ = (fs::temp_directory_path() / "vantorra-ca-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) std::abort();
  dir_ = templ;
  ca_cert_ = dir_ / "ca.pem";
  ca_key_ = dir_ / "ca.key";
  // basicConstraints CA:TRUE and keyCertSign let verifiers accept this certificate as an issuer;
  // -nodes leaves the key unencrypted so later commands need no passphrase.
  run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=vantorra-test-ca -keyout " + ca_key_.string() +
      " -out " + ca_cert_.string() +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
}

TestCa::~TestCa() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

ServerCertificate TestCa::issue(const std::string& name, const std::vector<std::string>& alt_names) {
  ServerCertificate out{dir_ / (name + ".pem"), dir_ / (name + ".key")};
  const fs::path csr = dir_ / (name + ".csr");
  const fs::path ext = dir_ / (name + ".ext");
  std::string san;
  for (const auto& a : alt_names) san += (san.empty() ? "" : ",") + a;
  {
    std::ofstream f(ext);
    f << "subjectAltName=" << san << "\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n";
  }
  run("openssl req -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " + out.key.string() + " -out " +
      csr.string());
  // -CAcreateserial creates the CA's serial file the first time, and later signings reuse it.
  run("openssl x509 -req -in " + csr.string() + " -CA " + ca_cert_.string() + " -CAkey " + ca_key_.string() +
      " -CAcreateserial -days 2 -extfile " + ext.string() + " -out " + out.cert.string());
  return out;
}

TrustCa::TrustCa(const TestCa& ca) {
  if (const char* v = std::getenv("SSL_CERT_FILE")) {
    had_ = true;
    saved_ = v;
  }
  ::setenv("SSL_CERT_FILE", ca.ca_file().c_str(), 1);
}

TrustCa::~TrustCa() {
  if (had_)
    ::setenv("SSL_CERT_FILE", saved_.c_str(), 1);
  else
    ::unsetenv("SSL_CERT_FILE");
}

}  // namespace vantorra_test
