/*
 * Reads certificates and keys from PEM files and writes them as PEM text, by way of memory BIOs. A
 * file is first read whole, so that a failure to read it is told apart from a failure to parse it.
 * OpenSSL reports through an error queue that outlives the call, so the readers empty it before
 * they parse, and OpenSslReason empties it after taking the reason. Failures leave as an Error,
 * and the objects returned belong to the caller.
 */
#include "service/access/OpenSsl.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "files/WholeFile.h"
#include "service/access/Error.h"

namespace service::access {
namespace {

// Far more than a chain of certificates or a key takes.
constexpr std::size_t kMaxPemFile = 1 << 20;

std::string ReadPem(const std::string& path) {
    std::string text;
    if (std::string why = files::ReadWhole(path, text, kMaxPemFile); !why.empty())
        throw Error(path + ": cannot be read: " + why);
    return text;
}

// The PEM reader reports the end of the input as an error, "no start line". This only peeks at the
// queue, so a real error stays there for OpenSslReason.
bool EndOfPem() {
    const unsigned long error = ERR_peek_last_error();
    return ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
}

// A key is read without asking for a pass phrase: the service has nobody to ask.
int NoPassphrase(char* /*buffer*/, int /*size*/, int /*writing*/, void* /*data*/) {
    return 0;
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    // The data belongs to the BIO and goes with it, hence the copy into a string.
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

BioPtr WritableBio() {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
        throw Error("OpenSSL: " + OpenSslReason("out of memory"));
    return bio;
}

}  // namespace

std::string OpenSslReason(const std::string& otherwise) {
    // The first error queued is nearest to the cause; later ones tend to be its consequences. The
    // others are dropped so that they are not blamed on a later call.
    const unsigned long first = ERR_get_error();
    ERR_clear_error();
    if (first == 0)
        return otherwise;
    const char* reason = ERR_reason_error_string(first);
    return reason != nullptr ? reason : "error " + std::to_string(ERR_GET_REASON(first));
}

BioPtr MemoryBio(const std::string& text) {
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio)
        throw Error("OpenSSL: " + OpenSslReason("out of memory"));
    return bio;
}

std::vector<X509Ptr> ReadCertificates(const std::string& path) {
    const std::string text = ReadPem(path);
    const BioPtr bio = MemoryBio(text);
    std::vector<X509Ptr> certificates;
    ERR_clear_error();
    // Each call goes on where the last one stopped. Null means the end of the file or a damaged
    // block, which the error queue alone tells apart.
    while (X509* read = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        certificates.emplace_back(read);
    // A damaged block after good certificates falls through to the last throw: two good ones and a
    // broken third give an error, not a chain of two.
    if (EndOfPem() && !certificates.empty()) {
        ERR_clear_error();
        return certificates;
    }
    if (EndOfPem()) {
        ERR_clear_error();
        throw Error(path + ": the file holds no certificate (PEM)");
    }
    throw Error(path + ": " + OpenSslReason());
}

KeyPtr ReadPrivateKey(const std::string& path) {
    const std::string text = ReadPem(path);
    const BioPtr bio = MemoryBio(text);
    ERR_clear_error();
    // Given no callback, OpenSSL would prompt for a pass phrase at the terminal.
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
    if (key)
        return key;
    // Both PEM forms of a protected key hold this word, in the BEGIN line or in a Proc-Type
    // header. It is looked for before the test below, which such a file would pass as well.
    if (text.find("ENCRYPTED") != std::string::npos) {
        ERR_clear_error();
        throw Error(path + ": the key is protected by a pass phrase, which korvexd cannot ask for");
    }
    // OpenSSL's decoders say "unsupported" of a file without a key.
    if (text.find("PRIVATE KEY-----") == std::string::npos) {
        ERR_clear_error();
        throw Error(path + ": the file holds no private key (PEM)");
    }
    throw Error(path + ": " + OpenSslReason());
}

std::string CertificatePem(X509* certificate) {
    const BioPtr bio = WritableBio();
    if (PEM_write_bio_X509(bio.get(), certificate) != 1)
        throw Error("OpenSSL cannot write a certificate: " + OpenSslReason());
    return BioText(bio.get());
}

std::string PrivateKeyPem(EVP_PKEY* key) {
    const BioPtr bio = WritableBio();
    if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw Error("OpenSSL cannot write a key: " + OpenSslReason());
    return BioText(bio.get());
}

}  // namespace service::access
