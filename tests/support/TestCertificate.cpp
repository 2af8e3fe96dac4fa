/*
 * Builds a key and a certificate in memory, signs the certificate with that same key and writes
 * the two as PEM files. Each OpenSSL step that is checked goes through Check, which throws, while
 * the unique_ptr aliases free what was made so far. Nothing is written until the signature has
 * succeeded.
 */
#include "support/TestCertificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace {

template <typename T, void (*Free)(T*)>
struct TFree {
  void operator()(T* p) const { Free(p); }
};
using TKey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;
using TX509 = std::unique_ptr<X509, TFree<X509, X509_free>>;
using TExtension = std::unique_ptr<X509_EXTENSION, TFree<X509_EXTENSION, X509_EXTENSION_free>>;

void Check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("test certificate: ") + what);
}

// Through OpenSSL's own file BIO: a FILE* of the program's C library cannot be handed
// to OpenSSL on Windows.
void WritePem(const std::filesystem::path& path, auto write) {
  BIO* file = BIO_new_file(path.string().c_str(), "wb");
  Check(file != nullptr, "cannot write a PEM file");
  const bool ok = write(file) == 1;
  // Freed before the check, so that a failed write does not leak the open file when Check throws.
  BIO_free(file);
  Check(ok, "cannot write a PEM file");
}

}  // namespace

TestCertificate MakeTestCertificate(const std::filesystem::path& folder) {
  const TKey key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "no key");
  const TX509 cert(X509_new());
  Check(cert != nullptr, "no certificate");
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from an hour ago until 48 hours ahead, in seconds relative to now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  // The name still belongs to the certificate, so it is not freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [id, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    // X509_add_ext adds a copy, so this one is still freed at the end of each round.
    const TExtension extension(X509V3_EXT_conf_nid(nullptr, &context, id, value));
    Check(extension != nullptr && X509_add_ext(cert.get(), extension.get(), -1) == 1,
          "no extension");
  }
  // Signed last, since the signature covers every field set above. X509_sign returns the
  // signature's length, hence the test for more than 0.
  Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "not signed");

  TestCertificate files{folder / "cert.pem", folder / "key.pem"};
  WritePem(files.Certificate, [&](BIO* file) { return PEM_write_bio_X509(file, cert.get()); });
  WritePem(files.PrivateKey, [&](BIO* file) {
    return PEM_write_bio_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return files;
}
