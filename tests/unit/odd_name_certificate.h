#pragma once
// A worker certificate whose subject common name is any bytes at all (a zero
// byte, control characters, any length), signed by the test authority: what
// an authority that signs whatever it is asked can issue.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>

#include "test_certificates.h"

namespace odd_name {

template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* object) const { Free(object); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;

inline FILE* open_file(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

inline Key read_key(const std::string& path) {
    FILE* file = open_file(path, "r");
    Key key(file ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr);
    if (file) std::fclose(file);
    return key;
}

inline Certificate read_certificate(const std::string& path) {
    FILE* file = open_file(path, "r");
    Certificate certificate(file ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr);
    if (file) std::fclose(file);
    return certificate;
}

// Writes DIR/FILE.crt and DIR/FILE.key (DIR: the test certificates) for a
// certificate named `name` byte for byte; false when OpenSSL refused.
inline bool write_certificate(const std::string& file, const std::string& name) {
    const std::string& dir = test_certificates();
    const Key ca_key = read_key(dir + "/ca.key");
    const Certificate ca = read_certificate(dir + "/ca.crt");
    Key key(EVP_EC_gen("P-256"));
    Certificate certificate(X509_new());
    if (!ca_key || !ca || !key || !certificate) return false;
    X509* x = certificate.get();
    X509_NAME* subject = X509_get_subject_name(x);
    // A plain UTF8String type, not an MBSTRING one: OpenSSL then takes the
    // bytes as they are, without the usual length limit of a common name.
    const bool built =
        X509_set_version(x, X509_VERSION_3) && ASN1_INTEGER_set(X509_get_serialNumber(x), 1) &&
        X509_gmtime_adj(X509_getm_notBefore(x), -60) && X509_gmtime_adj(X509_getm_notAfter(x), 3600) &&
        X509_NAME_add_entry_by_NID(subject, NID_commonName, V_ASN1_UTF8STRING,
                                   reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()),
                                   -1, 0) &&
        X509_set_issuer_name(x, X509_get_subject_name(ca.get())) && X509_set_pubkey(x, key.get()) &&
        X509_sign(x, ca_key.get(), EVP_sha256()) > 0;
    if (!built) return false;
    FILE* crt = open_file(dir + "/" + file + ".crt", "w");
    FILE* pem = open_file(dir + "/" + file + ".key", "w");
    const bool written = crt && pem && PEM_write_X509(crt, x) && PEM_write_PrivateKey(pem, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    if (crt) std::fclose(crt);
    if (pem) std::fclose(pem);
    return written;
}

}  // namespace odd_name
