/*
 * Builds the service's TLS files in memory with OpenSSL and saves them only at the end, so a step
 * that throws earlier leaves the existing certificates and keys as they were. MakeCertificates
 * checks the names first, then loads or makes the authority, issues a fresh key and certificate
 * under it, and writes them out. The first name matters most: it becomes the certificate's common
 * name and part of a new authority's name. Failures leave as Error, and CertificateReport turns
 * the finished result into text for the terminal.
 */
#include "service/access/Certificates.h"

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <ctime>
#include <filesystem>

#include "files/WholeFile.h"
#include "service/access/Error.h"
#include "service/access/HostNames.h"
#include "service/access/OpenSsl.h"

namespace service::access {
namespace {

using std::chrono::system_clock;

constexpr std::chrono::hours kBackdate{1};
// 128 random bits, of which 127 remain once NewCertificate clears the top one.
constexpr int kSerialBytes = 16;
// The longest DNS name: a longer text is shown no further.
constexpr std::size_t kMaxShownName = 253;

// The certificate and the private key that signs with it; both constructors below hand back a
// matching pair.
struct Authority {
    X509Ptr certificate;
    KeyPtr key;
};

// One checked name: an address in the form Boost prints it, or a DNS name in lower case. The flag
// picks the kind of subjectAltName entry it becomes.
struct Name {
    std::string text;
    bool isAddress;
};

// For failed OpenSSL calls: the reason comes from OpenSSL, so call this before any other OpenSSL
// work. Errors that OpenSSL does not explain are thrown as a plain Error instead.
[[noreturn]] void Fail(const std::string& what) {
    throw Error(what + ": " + OpenSslReason());
}

// Keeps the order given and drops repeats after normalizing, so "Panel" and "panel" give one
// entry, as do "::1" and "0:0:0:0:0:0:0:1". The result is never empty, which lets callers use
// front() unchecked.
std::vector<Name> ReadNames(const std::vector<std::string>& names) {
    if (names.empty())
        throw Error("--cert-name: a certificate needs at least one name");
    std::vector<Name> read;
    for (const std::string& name : names) {
        boost::system::error_code error;
        const boost::asio::ip::address address = boost::asio::ip::make_address(name, error);
        Name entry;
        // A scoped address such as "fe80::1%2" is refused: a certificate's address entry has no
        // place for the scope. It falls through to the DNS test, fails there on its ':' and '%',
        // and ends in the throw.
        if (!error && !(address.is_v6() && address.to_v6().scope_id() != 0)) {
            entry = {address.to_string(), true};
        } else if (IsDnsName(name)) {
            entry = {name, false};
            std::transform(entry.text.begin(), entry.text.end(), entry.text.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        } else {
            throw Error("--cert-name: \"" + name.substr(0, kMaxShownName) +
                        "\" is neither a DNS name nor an IP address");
        }
        if (std::none_of(read.begin(), read.end(),
                         [&](const Name& known) { return known.text == entry.text; }))
            read.push_back(std::move(entry));
    }
    return read;
}

KeyPtr NewKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        Fail("cannot make an EC P-256 key");
    return key;
}

// A common name holds at most 64 characters (RFC 5280); browsers read the names of the
// subjectAltName only, so a longer one is cut.
void SetName(X509* certificate, const std::string& commonName, bool issuerToo) {
    constexpr std::size_t kMaxCommonName = 64;
    // This points into the certificate itself, so the entries added below change its subject
    // directly. The issuer is copied from it last, once both entries are in.
    X509_NAME* name = X509_get_subject_name(certificate);
    const std::string cut = commonName.substr(0, kMaxCommonName);
    const auto* text = reinterpret_cast<const unsigned char*>(cut.c_str());
    if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("KORVEX"), -1, -1,
                                   0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, text, -1, -1, 0) != 1 ||
        (issuerToo && X509_set_issuer_name(certificate, name) != 1))
        Fail("cannot name a certificate");
}

void AddExtension(X509* certificate, X509V3_CTX& context, int nid, const char* value) {
    const X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1)
        Fail(std::string("cannot add ") + OBJ_nid2sn(nid) + " to a certificate");
}

// Adds one subjectAltName extension holding every name. Ownership moves in steps: a value belongs
// to its entry once set, and an entry to the list once pushed. Until then each must be freed by
// hand, because Fail throws.
void AddNames(X509* certificate, const std::vector<Name>& names) {
    const GeneralNamesPtr list(GENERAL_NAMES_new());
    if (!list)
        Fail("cannot name a certificate");
    for (const Name& name : names) {
        GENERAL_NAME* entry = GENERAL_NAME_new();
        bool set = false;
        if (entry != nullptr && name.isAddress) {
            // An address is stored as its raw bytes, 4 for IPv4 and 16 for IPv6, not as text;
            // clients match it only against an address entry, never a DNS one.
            if (ASN1_OCTET_STRING* octets = a2i_IPADDRESS(name.text.c_str())) {
                GENERAL_NAME_set0_value(entry, GEN_IPADD, octets);
                set = true;
            }
        } else if (entry != nullptr) {
            if (ASN1_IA5STRING* text = ASN1_IA5STRING_new()) {
                set = ASN1_STRING_set(text, name.text.data(), static_cast<int>(name.text.size())) ==
                      1;
                if (set)
                    GENERAL_NAME_set0_value(entry, GEN_DNS, text);
                else
                    ASN1_IA5STRING_free(text);
            }
        }
        // Reached with a null entry, an entry without a value, or a full entry the list did not
        // take; GENERAL_NAME_free accepts all three.
        if (!set || sk_GENERAL_NAME_push(list.get(), entry) == 0) {
            GENERAL_NAME_free(entry);
            Fail("cannot put " + name.text + " in a certificate");
        }
    }
    if (X509_add1_ext_i2d(certificate, NID_subject_alt_name, list.get(), 0, X509V3_ADD_DEFAULT) !=
        1)
        Fail("cannot add the names to a certificate");
}

// A new v3 certificate of `key` with a random serial number, valid for `days` from `from`.
X509Ptr NewCertificate(EVP_PKEY* key, system_clock::time_point from, int days) {
    X509Ptr certificate(X509_new());
    unsigned char serial[kSerialBytes] = {};
    if (!certificate || RAND_bytes(serial, sizeof serial) != 1)
        Fail("cannot make a certificate");
    // A positive number of at most 20 bytes, as RFC 5280 wants.
    serial[0] &= 0x7F;
    const BignumPtr number(BN_bin2bn(serial, sizeof serial, nullptr));
    const Asn1IntegerPtr integer(number ? BN_to_ASN1_INTEGER(number.get(), nullptr) : nullptr);
    const std::time_t start = system_clock::to_time_t(from);
    // X.509 counts versions from zero, so 2 means v3, which the extensions need. The public key
    // has to be set here too, since the "hash" key identifier is computed from it later.
    if (!integer || X509_set_version(certificate.get(), 2) != 1 ||
        X509_set_serialNumber(certificate.get(), integer.get()) != 1 ||
        ASN1_TIME_set(X509_getm_notBefore(certificate.get()), start) == nullptr ||
        ASN1_TIME_adj(X509_getm_notAfter(certificate.get()), start, days, 0) == nullptr ||
        X509_set_pubkey(certificate.get(), key) != 1)
        Fail("cannot make a certificate");
    return certificate;
}

void Sign(X509* certificate, EVP_PKEY* key) {
    if (X509_sign(certificate, key, EVP_sha256()) <= 0)
        Fail("cannot sign a certificate");
}

// Makes a self-signed authority: subject and issuer are the same name, and the certificate's own
// key signs it. Nothing is written to disk here.
Authority NewAuthority(const std::string& commonName, system_clock::time_point from) {
    Authority made{nullptr, NewKey()};
    made.certificate = NewCertificate(made.key.get(), from, kAuthorityDays);
    X509* certificate = made.certificate.get();
    SetName(certificate, commonName, true);
    X509V3_CTX context;
    // Issuer and subject are the same certificate, so the authority key identifier is read back
    // from the subject key identifier; that one must therefore be added first.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    // It signs the service's certificates only, never another authority's.
    AddExtension(certificate, context, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    AddExtension(certificate, context, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(certificate, context, NID_subject_key_identifier, "hash");
    AddExtension(certificate, context, NID_authority_key_identifier, "keyid:always");
    // Signing comes last because the signature covers the names and extensions; a change after it
    // would make the certificate fail verification.
    Sign(certificate, made.key.get());
    return made;
}

// Takes the first certificate in the file and refuses it unless it is marked as an authority and
// the key belongs to it. Without the second check, certificates would be signed that no client
// could verify.
Authority LoadAuthority(const std::string& certificatePath, const std::string& keyPath) {
    std::vector<X509Ptr> certificates = ReadCertificates(certificatePath);
    Authority loaded{std::move(certificates.front()), ReadPrivateKey(keyPath)};
    if (X509_check_ca(loaded.certificate.get()) < 1)
        throw Error(certificatePath + ": the certificate is not a certificate authority's");
    if (X509_check_private_key(loaded.certificate.get(), loaded.key.get()) != 1) {
        OpenSslReason();
        throw Error(keyPath + ": not the key of the certificate in " + certificatePath);
    }
    return loaded;
}

// Reads the time as UTC. One that cannot be read becomes the epoch, so an authority with an
// unreadable end counts as long expired.
system_clock::time_point TimeOf(const ASN1_TIME* time) {
    std::tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    return system_clock::from_time_t(timegm(&parts));
}

std::string Day(system_clock::time_point time) {
    const std::time_t seconds = system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    return text;
}

}  // namespace

// A host itself called "localhost" appears twice here; ReadNames drops the repeat.
std::vector<std::string> DefaultCertificateNames(std::string_view hostName) {
    std::vector<std::string> names;
    if (!hostName.empty())
        names.emplace_back(hostName);
    names.emplace_back("localhost");
    names.emplace_back("127.0.0.1");
    return names;
}

CertificateFiles MakeCertificates(const std::string& dir, const std::vector<std::string>& names,
                                  system_clock::time_point now) {
    const std::vector<Name> read = ReadNames(names);
    CertificateFiles made;
    made.authority = dir + "/ca.pem";
    made.authorityKey = dir + "/ca.key";
    made.certificate = dir + "/korvexd.pem";
    made.key = dir + "/korvexd.key";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
        throw Error("cannot make " + dir + ": " + error.message());

    const system_clock::time_point from = now - kBackdate;
    const bool haveCertificate = std::filesystem::exists(made.authority, error);
    const bool haveKey = std::filesystem::exists(made.authorityKey, error);
    // One file without the other stops the run rather than replacing an authority that devices may
    // already trust. With ca.key there and ca.pem gone, as an interrupted run can leave them, the
    // message names ca.pem as missing beside ca.key.
    if (haveCertificate != haveKey)
        throw Error((haveCertificate ? made.authorityKey : made.authority) + " is missing beside " +
                    (haveCertificate ? made.authority : made.authorityKey) +
                    ": restore it, or move both away to make a new certificate authority");
    Authority authority;
    if (haveCertificate) {
        authority = LoadAuthority(made.authority, made.authorityKey);
    } else {
        // The prefix takes 16 of the common name's 64 characters, so at most 48 of the first name
        // remain.
        authority = NewAuthority("KORVEX local CA " + read.front().text, from);
        made.authorityMade = true;
    }

    const KeyPtr key = NewKey();
    const X509Ptr certificate = NewCertificate(key.get(), from, kServerCertificateDays);
    // Read back from the certificate, so the report and the comparison below use the dates it
    // really carries.
    made.notBefore = TimeOf(X509_get0_notBefore(certificate.get()));
    made.notAfter = TimeOf(X509_get0_notAfter(certificate.get()));
    // A certificate outliving its issuer would stop verifying early. With 3650 days for the
    // authority and 397 for the certificate, this refuses once the authority is more than 3253
    // days old; one made in this run passes.
    if (TimeOf(X509_get0_notAfter(authority.certificate.get())) < made.notAfter)
        throw Error(made.authority + " ends on " +
                    Day(TimeOf(X509_get0_notAfter(authority.certificate.get()))) +
                    ", before a new certificate would: move ca.pem and ca.key away to make a new "
                    "certificate authority, and trust that one");
    SetName(certificate.get(), read.front().text, false);
    if (X509_set_issuer_name(certificate.get(),
                             X509_get_subject_name(authority.certificate.get())) != 1)
        Fail("cannot name a certificate's issuer");
    X509V3_CTX context;
    // Here the issuer is the authority, so "keyid:always" copies the authority's subject key
    // identifier, and adding it fails if a loaded authority has none.
    X509V3_set_ctx(&context, authority.certificate.get(), certificate.get(), nullptr, nullptr, 0);
    AddExtension(certificate.get(), context, NID_basic_constraints, "critical,CA:FALSE");
    // Signing is enough for an EC key: the TLS key exchange uses separate, short-lived keys.
    AddExtension(certificate.get(), context, NID_key_usage, "critical,digitalSignature");
    AddExtension(certificate.get(), context, NID_ext_key_usage, "serverAuth");
    AddExtension(certificate.get(), context, NID_subject_key_identifier, "hash");
    AddExtension(certificate.get(), context, NID_authority_key_identifier, "keyid:always");
    AddNames(certificate.get(), read);
    Sign(certificate.get(), authority.key.get());

    // Each key before its certificate: a run cut short leaves a key without its certificate
    // (which the TLS setup names), never a certificate whose key is gone.
    try {
        // A kept authority's files are not rewritten; the service's own pair below is replaced on
        // every run.
        if (made.authorityMade) {
            files::WriteWhole(made.authorityKey, PrivateKeyPem(authority.key.get()),
                              files::Access::kPrivate);
            files::WriteWhole(made.authority, CertificatePem(authority.certificate.get()));
        }
        files::WriteWhole(made.key, PrivateKeyPem(key.get()), files::Access::kPrivate);
        files::WriteWhole(made.certificate, CertificatePem(certificate.get()));
    } catch (const files::WriteError& failure) {
        throw Error(failure.what());
    }
    for (const Name& name : read)
        made.names.push_back(name.text);
    return made;
}

// Names the authority to trust whether it was made or kept, so the text also serves a device added
// later.
std::string CertificateReport(const CertificateFiles& files) {
    std::string names;
    for (const std::string& name : files.names)
        names += (names.empty() ? "" : ", ") + name;
    std::string text = files.authorityMade
                           ? "made a local certificate authority: " + files.authority +
                                 " (its key: " + files.authorityKey + ")\n"
                           : "kept the local certificate authority " + files.authority + "\n";
    text += "made " + files.certificate + " and its key " + files.key + " for " + names +
            ", valid until " + Day(files.notAfter) + "\n";
    text += "trust " + files.authority +
            " once on each tablet and browser, and start korvexd with"
            " --tls-cert " +
            files.certificate + " --tls-key " + files.key + "\n";
    return text;
}

}  // namespace service::access
