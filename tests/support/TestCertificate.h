#pragma once

#include <filesystem>

// A self-signed certificate for 127.0.0.1 and localhost with its private key (P-256),
// made afresh with OpenSSL, written as PEM files into `folder`: cert.pem and key.pem.
struct TestCertificate {
  std::filesystem::path Certificate;
  std::filesystem::path PrivateKey;
};
TestCertificate MakeTestCertificate(const std::filesystem::path& folder);
