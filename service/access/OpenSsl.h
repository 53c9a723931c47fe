// OpenSSL's objects owned by C++, and the reason of its last failure as a text.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

namespace service::access {

template <auto Free>
struct Freer {
    template <typename T>
    void operator()(T* object) const {
        Free(object);
    }
};

using BioPtr = std::unique_ptr<BIO, Freer<BIO_free_all>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509_free>>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, Freer<GENERAL_NAMES_free>>;
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, Freer<ASN1_INTEGER_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Freer<BN_free>>;

// The reason of the earliest error OpenSSL queued ("no start line", "key values mismatch"),
// or `otherwise` when it queued none; the queue is emptied.
std::string OpenSslReason(const std::string& otherwise = "unknown reason");

// A read-only memory BIO over `text`, which must outlive it.
BioPtr MemoryBio(const std::string& text);

// The certificates of a PEM file, in the file's order (a server's, then the chain), at least
// one; and the private key of one. Throw Error: "FILE: " and why.
std::vector<X509Ptr> ReadCertificates(const std::string& path);
KeyPtr ReadPrivateKey(const std::string& path);

// The PEM text of a certificate or a private key (unencrypted PKCS #8).
std::string CertificatePem(X509* certificate);
std::string PrivateKeyPem(EVP_PKEY* key);

}  // namespace service::access
