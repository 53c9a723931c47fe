// korvexd --make-cert, checked with OpenSSL: the server's certificate verifies against ca.pem
// for each of its names as a TLS server's, has those names and no others, is valid 397 days,
// is no CA; the keys are EC P-256 and 0600; a second run keeps the CA and renews the rest; a
// CA that is there and unusable is never replaced.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "service/access/Certificates.h"
#include "service/access/Error.h"
#include "service/access/OpenSsl.h"
#include "service/access/TempDir.h"

namespace {

using namespace service::access;
using access_test::TempDir;
using std::chrono::system_clock;

// 2027-01-12 07:30:00 UTC.
const system_clock::time_point kNow = system_clock::from_time_t(1799739000);

// The file's bytes, for comparing it before and after a run. A file that can't be opened gives an
// empty string and no failure.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The certificate in a PEM file. A file that is missing or can't be parsed is reported here and
// gives null, so callers that go on to use the pointer's contents assert it first.
X509Ptr Certificate(const std::string& path) {
    const BioPtr bio(BIO_new_file(path.c_str(), "r"));
    X509Ptr certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    EXPECT_TRUE(certificate) << path;
    return certificate;
}

KeyPtr Key(const std::string& path) {
    const BioPtr bio(BIO_new_file(path.c_str(), "r"));
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    EXPECT_TRUE(key) << path;
    return key;
}

// The permission bits alone: the mask drops the file type that st_mode also carries, so the result
// compares directly with 0600. A failed stat is reported and gives 0.
mode_t Mode(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// OpenSSL's verification of `leaf` against `authority` alone, as a TLS server's certificate
// reached by `name` (a DNS name or an IP address), at `when`.
int Verify(X509* leaf, X509* authority, const std::string& name, system_clock::time_point when) {
    // The store holds just the authority added below, with no system roots, so success can only
    // come from that certificate. The context keeps a pointer to the store and, being declared
    // after it, is destroyed first.
    std::unique_ptr<X509_STORE, Freer<X509_STORE_free>> store(X509_STORE_new());
    std::unique_ptr<X509_STORE_CTX, Freer<X509_STORE_CTX_free>> context(X509_STORE_CTX_new());
    X509_STORE_add_cert(store.get(), authority);
    X509_STORE_CTX_init(context.get(), store.get(), leaf, nullptr);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    // The purpose makes OpenSSL check that the leaf may serve as a TLS server's. The time replaces
    // the machine's clock, so the results don't depend on the day the test runs.
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM_set_time(param, system_clock::to_time_t(when));
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1)
        X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
    // The return value can be dropped because the context keeps the reason: X509_V_OK after
    // success, otherwise the code that the tests compare.
    X509_verify_cert(context.get());
    return X509_STORE_CTX_get_error(context.get());
}

// The certificate's alternative names in their order, each with its kind in front, so that an
// address stored as a DNS name would not pass for an IP entry. A certificate without the extension
// gives an empty list.
std::vector<std::string> AltNames(X509* certificate) {
    std::vector<std::string> names;
    const GeneralNamesPtr list(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; list && i < sk_GENERAL_NAME_num(list.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(list.get(), i);
        if (name->type == GEN_DNS) {
            // The length is passed on because an ASN.1 string is counted and not ended by a zero:
            // a zero byte inside a name would show up here and not cut it short.
            names.push_back("DNS:" + std::string(reinterpret_cast<const char*>(
                                                     ASN1_STRING_get0_data(name->d.dNSName)),
                                                 ASN1_STRING_length(name->d.dNSName)));
        } else if (name->type == GEN_IPADD) {
            const unsigned char* bytes = ASN1_STRING_get0_data(name->d.iPAddress);
            const int length = ASN1_STRING_length(name->d.iPAddress);
            boost::asio::ip::address address;
            if (length == 4) {
                boost::asio::ip::address_v4::bytes_type v4{};
                std::copy(bytes, bytes + 4, v4.begin());
                address = boost::asio::ip::address_v4(v4);
            } else if (length == 16) {
                boost::asio::ip::address_v6::bytes_type v6{};
                std::copy(bytes, bytes + 16, v6.begin());
                address = boost::asio::ip::address_v6(v6);
            }
            names.push_back("IP:" + address.to_string());
        }
    }
    return names;
}

TEST(MakeCert, TheChainVerifiesForEveryNameAndHoldsWhatBrowsersAsk) {
    const TempDir dir;
    // With the mask cleared, the modes checked below are those that the code itself asks for. The
    // mask belongs to the whole process, so it is put back straight after the run.
    const mode_t mask = umask(0);
    const CertificateFiles made = MakeCertificates(
        dir.Path("tls"), {"Room-101.example", "localhost", "127.0.0.1", "fd00::7"}, kNow);
    umask(mask);
    EXPECT_TRUE(made.authorityMade);
    EXPECT_EQ(made.certificate, dir.Path("tls/korvexd.pem"));
    EXPECT_EQ(made.key, dir.Path("tls/korvexd.key"));
    EXPECT_EQ(made.authority, dir.Path("tls/ca.pem"));
    EXPECT_EQ(made.authorityKey, dir.Path("tls/ca.key"));
    // Even with no umask at all.
    EXPECT_EQ(Mode(made.key), 0600u);
    EXPECT_EQ(Mode(made.authorityKey), 0600u);
    // The certificate is public and is created with the ordinary mode, which the user's umask
    // narrows: 022 would leave 0644.
    EXPECT_EQ(Mode(made.certificate), 0666u);

    const X509Ptr leaf = Certificate(made.certificate);
    const X509Ptr authority = Certificate(made.authority);
    ASSERT_TRUE(leaf && authority);
    // The first name was given as "Room-101.example" and is stored in lowercase, as the list of
    // names below also shows.
    for (const char* name : {"room-101.example", "localhost", "127.0.0.1", "fd00::7"})
        EXPECT_EQ(Verify(leaf.get(), authority.get(), name, kNow), X509_V_OK) << name;
    // A wrong name has an error code for each kind, host name or IP address, so these two checks
    // cover both branches of Verify.
    EXPECT_EQ(Verify(leaf.get(), authority.get(), "other.example", kNow),
              X509_V_ERR_HOSTNAME_MISMATCH);
    EXPECT_EQ(Verify(leaf.get(), authority.get(), "127.0.0.2", kNow),
              X509_V_ERR_IP_ADDRESS_MISMATCH);
    EXPECT_EQ(AltNames(leaf.get()),
              (std::vector<std::string>{"DNS:room-101.example", "DNS:localhost", "IP:127.0.0.1",
                                        "IP:fd00::7"}));

    // 397 days from an hour before it was made.
    int days = 0;
    int seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(leaf.get()),
                             X509_get0_notAfter(leaf.get())),
              1);
    EXPECT_EQ(days, 397);
    EXPECT_EQ(seconds, 0);
    // The hour before `kNow` means that a client whose clock is up to an hour slow already accepts
    // the certificate.
    EXPECT_EQ(made.notBefore, kNow - std::chrono::hours(1));
    EXPECT_EQ(made.notAfter, made.notBefore + std::chrono::days(397));
    EXPECT_EQ(
        Verify(leaf.get(), authority.get(), "localhost", made.notAfter + std::chrono::hours(1)),
        X509_V_ERR_CERT_HAS_EXPIRED);

    // The authority signs; the service's certificate is a TLS server's and no authority.
    EXPECT_EQ(X509_check_ca(authority.get()), 1);
    EXPECT_NE(X509_get_key_usage(authority.get()) & KU_KEY_CERT_SIGN, 0u);
    EXPECT_EQ(X509_check_ca(leaf.get()), 0);
    EXPECT_NE(X509_get_extended_key_usage(leaf.get()) & XKU_SSL_SERVER, 0u);
    EXPECT_NE(X509_get_key_usage(leaf.get()) & KU_DIGITAL_SIGNATURE, 0u);
    // OpenSSL reports all bits set when a certificate has no key usage extension, so a zero here
    // also shows that the leaf has one.
    EXPECT_EQ(X509_get_key_usage(leaf.get()) & KU_KEY_CERT_SIGN, 0u);

    const KeyPtr key = Key(made.key);
    ASSERT_TRUE(key);
    // This compares the public half of the key with the one in the certificate, so a pair from two
    // different runs would fail.
    EXPECT_EQ(X509_check_private_key(leaf.get(), key.get()), 1);
    EXPECT_EQ(X509_check_private_key(authority.get(), Key(made.authorityKey).get()), 1);
    char curve[64] = {};
    size_t length = 0;
    ASSERT_EQ(EVP_PKEY_get_group_name(key.get(), curve, sizeof curve, &length), 1);
    // OpenSSL's name for the curve P-256.
    EXPECT_STREQ(curve, "prime256v1");
}

TEST(MakeCert, ASecondRunRenewsTheCertificateWithTheSameAuthority) {
    const TempDir dir;
    const CertificateFiles first = MakeCertificates(dir.Path(), {"av.lan"}, kNow);
    // The second run writes to the same paths, so the first run's contents must be read before it.
    const std::string authority = Read(first.authority);
    const std::string authorityKey = Read(first.authorityKey);
    const std::string certificate = Read(first.certificate);
    const std::string key = Read(first.key);

    // After 300 of its 397 days the first certificate is still valid: a run renews it, and its
    // key, without waiting for its end.
    const system_clock::time_point later = kNow + std::chrono::days(300);
    const CertificateFiles second = MakeCertificates(dir.Path(), {"av.lan", "10.0.0.7"}, later);
    EXPECT_FALSE(second.authorityMade);
    EXPECT_EQ(Read(second.authority), authority);
    EXPECT_EQ(Read(second.authorityKey), authorityKey);
    EXPECT_NE(Read(second.certificate), certificate);
    EXPECT_NE(Read(second.key), key);
    EXPECT_EQ(Mode(second.key), 0600u);
    EXPECT_EQ(second.names, (std::vector<std::string>{"av.lan", "10.0.0.7"}));
    // What the command prints says which run made the authority.
    EXPECT_TRUE(CertificateReport(first).starts_with(
        "made a local certificate authority: " + first.authority +
        " (its key: " + first.authorityKey + ")\n"));
    EXPECT_TRUE(CertificateReport(second).starts_with("kept the local certificate authority " +
                                                      second.authority + "\n"));
    EXPECT_NE(CertificateReport(second).find(" for av.lan, 10.0.0.7, valid until "),
              std::string::npos);

    const X509Ptr renewed = Certificate(second.certificate);
    const X509Ptr ca = Certificate(second.authority);
    ASSERT_TRUE(renewed && ca);
    // The check is made for the name that only the second run was given, at the time of that run.
    EXPECT_EQ(Verify(renewed.get(), ca.get(), "10.0.0.7", later), X509_V_OK);
    EXPECT_EQ(X509_check_private_key(renewed.get(), Key(second.key).get()), 1);

    // Another directory's authority does not vouch for it.
    const TempDir other;
    const CertificateFiles stranger = MakeCertificates(other.Path(), {"av.lan"}, kNow);
    // The expected error is an issuer not found, and not a bad signature: OpenSSL tells the two
    // authorities apart by name or key identifier before it tries a signature.
    EXPECT_EQ(Verify(renewed.get(), Certificate(stranger.authority).get(), "av.lan", later),
              X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST(MakeCert, AnAuthorityThatEndsBeforeANewCertificateWouldIsNotUsed) {
    const TempDir dir;
    const CertificateFiles first = MakeCertificates(dir.Path(), {"av.lan"}, kNow);
    const std::string certificate = Read(first.certificate);
    // About 300 days of the authority's life are left, fewer than the 397 that a new certificate
    // would run.
    const system_clock::time_point late = kNow + std::chrono::days(kAuthorityDays - 300);
    try {
        MakeCertificates(dir.Path(), {"av.lan"}, late);
        ADD_FAILURE() << "a certificate that outlives its authority";
    } catch (const Error& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with(first.authority + " ends on "))
            << error.what();
    }
    // The refusal comes before the old certificate is touched.
    EXPECT_EQ(Read(first.certificate), certificate);
}

TEST(MakeCert, ANameLongerThanACommonNameIsWholeAmongTheNames) {
    const TempDir dir;
    // Each label has 63 characters, the most that DNS allows, and the whole has 63 + 1 + 63 + 8 =
    // 135. A common name holds 64 at most, so only the alternative names can carry this one whole.
    const std::string name = std::string(63, 'a') + "." + std::string(63, 'b') + ".example";
    const CertificateFiles made = MakeCertificates(dir.Path(), {name}, kNow);
    const X509Ptr leaf = Certificate(made.certificate);
    ASSERT_TRUE(leaf);
    EXPECT_EQ(AltNames(leaf.get()), std::vector<std::string>{"DNS:" + name});
    EXPECT_EQ(Verify(leaf.get(), Certificate(made.authority).get(), name, kNow), X509_V_OK);
}

TEST(MakeCert, TheDefaultNamesAreTheHostLocalhostAndLoopback) {
    EXPECT_EQ(DefaultCertificateNames("room-101"),
              (std::vector<std::string>{"room-101", "localhost", "127.0.0.1"}));
    // An empty host name is left out and does not become an empty entry.
    EXPECT_EQ(DefaultCertificateNames(""), (std::vector<std::string>{"localhost", "127.0.0.1"}));
}

TEST(MakeCert, ANameThatIsNeitherIsRefusedBeforeAnythingIsWritten) {
    const TempDir dir;
    for (const char* name : {"room_101", "", "-room.lan", "fe80::1%eth0", "room 101"}) {
        try {
            // The bad name comes second, after a good one, so the whole list has to be checked
            // before the first file is written. All the cases share one directory, and the check
            // after the loop that it doesn't exist covers them together.
            MakeCertificates(dir.Path("tls"), {"localhost", name}, kNow);
            ADD_FAILURE() << name;
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), "--cert-name: \"" + std::string(name) +
                                        "\" is neither a DNS name nor an IP address");
        }
    }
    EXPECT_THROW(MakeCertificates(dir.Path("tls"), {}, kNow), Error);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("tls")));
}

// One way to spoil a good set of files and the error it must give. `breakIt` is a plain function
// pointer, so the lambdas in the table can't capture anything and work from `made` alone.
struct BrokenAuthorityCase {
    const char* what;
    void (*breakIt)(const CertificateFiles& made);
    const char* fault;  // after the directory and "/"
};

TEST(MakeCert, AnAuthorityThatCannotBeUsedIsNamedAndKept) {
    const BrokenAuthorityCase cases[] = {
        {"no key", [](const CertificateFiles& made) { std::filesystem::remove(made.authorityKey); },
         "ca.key is missing beside DIR/ca.pem: restore it, or move both away to make a new "
         "certificate authority"},
        {"no certificate",
         [](const CertificateFiles& made) { std::filesystem::remove(made.authority); },
         "ca.pem is missing beside DIR/ca.key: restore it, or move both away to make a new "
         "certificate authority"},
        {"another key",
         [](const CertificateFiles& made) {
             // The service's own key is a good key in the right format, so the only thing wrong is
             // that it doesn't belong to ca.pem.
             std::filesystem::copy_file(made.key, made.authorityKey,
                                        std::filesystem::copy_options::overwrite_existing);
         },
         "ca.key: not the key of the certificate in DIR/ca.pem"},
        {"not an authority",
         [](const CertificateFiles& made) {
             // Certificate and key are both replaced, so that they still match each other. With
             // the certificate alone the fault would be the mismatch of the case above.
             std::filesystem::copy_file(made.certificate, made.authority,
                                        std::filesystem::copy_options::overwrite_existing);
             std::filesystem::copy_file(made.key, made.authorityKey,
                                        std::filesystem::copy_options::overwrite_existing);
         },
         "ca.pem: the certificate is not a certificate authority's"},
        {"not PEM",
         [](const CertificateFiles& made) { std::ofstream(made.authority) << "not a certificate"; },
         "ca.pem: the file holds no certificate (PEM)"},
    };
    for (const BrokenAuthorityCase& c : cases) {
        const TempDir dir;
        const CertificateFiles made = MakeCertificates(dir.Path(), {"av.lan"}, kNow);
        c.breakIt(made);
        // Read after the damage: what must survive is the broken state as the user left it. Where
        // ca.pem was removed this is empty, and the comparison after the run then shows that no
        // new one was written.
        const std::string authority = Read(made.authority);
        const std::string certificate = Read(made.certificate);
        // Completes the expected message: the directory goes in front, and also in place of DIR
        // where the text names a second file. In a directory /t, "ca.key: not the key of the
        // certificate in DIR/ca.pem" becomes "/t/ca.key: not the key of the certificate in
        // /t/ca.pem".
        std::string fault = dir.Path() + "/" + c.fault;
        if (const std::size_t at = fault.find("DIR"); at != std::string::npos)
            fault.replace(at, 3, dir.Path());
        try {
            MakeCertificates(dir.Path(), {"av.lan"}, kNow);
            ADD_FAILURE() << c.what;
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), fault) << c.what;
        }
        EXPECT_EQ(Read(made.authority), authority) << c.what;
        EXPECT_EQ(Read(made.certificate), certificate) << c.what;
    }
}

}  // namespace
