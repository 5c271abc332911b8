// A throw-away certificate authority and a server certificate for 127.0.0.1, made with the
// openssl program in a temporary folder, for TLS tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/atomic_file.h"

namespace norv::testing {

struct TestCertificates {
  std::filesystem::path folder;
  std::filesystem::path ca, cert, key;
  std::string ca_pem;

  TestCertificates() {
    char pattern[] = "/tmp/norv-certs-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    folder = pattern;
    ca = folder / "ca.pem";
    cert = folder / "leaf.pem";
    key = folder / "leaf.key";
    std::string f = folder.string();
    std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // basicConstraints CA:TRUE with keyCertSign lets this certificate sign the leaf in the third
    // step.
    run("openssl req -x509" + ec + " -keyout " + f + "/ca.key -out " + f +
        "/ca.pem -days 2 -subj /CN=Norv-Test-CA"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
    run("openssl req" + ec + " -keyout " + f + "/leaf.key -out " + f +
        "/leaf.csr -subj /CN=127.0.0.1");
    // ext.cnf must exist before the signing step, which reads it through -extfile.
    if (!write_file_atomically(folder / "ext.cnf", "subjectAltName=IP:127.0.0.1\n", 0600)) {
      throw std::runtime_error("cannot write ext.cnf");
    }
    run("openssl x509 -req -in " + f + "/leaf.csr -CA " + f + "/ca.pem -CAkey " + f +
        "/ca.key -CAcreateserial -out " + f + "/leaf.pem -days 2 -extfile " + f + "/ext.cnf");
    ca_pem = *read_whole_file(ca);
  }
  ~TestCertificates() {
    // Errors are ignored so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

 private:
  static void run(const std::string& command) {
    // timeout bounds each step to 30 s and output is discarded, so only a nonzero status shows a
    // failure.
    if (std::system(("timeout 30 " + command + " >/dev/null 2>&1").c_str()) != 0) {
      throw std::runtime_error("failed: " + command);
    }
  }
};

}  // namespace norv::testing
