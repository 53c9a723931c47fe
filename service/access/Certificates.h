// korvexd --make-cert DIR [--cert-name NAME]...: a local certificate authority, made once
// (DIR/ca.pem, its key DIR/ca.key) and kept, and the service's certificate signed by it
// (DIR/korvexd.pem, its key DIR/korvexd.key), made anew on every run. Keys are EC P-256: every
// browser and tablet of the last ten years takes them, and a handshake signs with one in a
// fraction of an RSA 2048 key's time. Key files are 0600 from their first byte.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace service::access {

// What browsers accept of a server certificate (at most 398 days).
inline constexpr int kServerCertificateDays = 397;
inline constexpr int kAuthorityDays = 3650;

struct CertificateFiles {
    std::string authority;     // DIR/ca.pem
    std::string authorityKey;  // DIR/ca.key
    std::string certificate;   // DIR/korvexd.pem
    std::string key;           // DIR/korvexd.key
    bool authorityMade = false;
    std::vector<std::string> names;  // as the certificate has them
    std::chrono::system_clock::time_point notBefore;
    std::chrono::system_clock::time_point notAfter;
};

// The names a certificate is for when none are given: the host name, localhost, 127.0.0.1.
std::vector<std::string> DefaultCertificateNames(std::string_view hostName);

// Makes the files in `dir` (made if missing) for `names` (DNS names and IP addresses), valid
// from `now` (an hour before it, for clocks a little behind). Throws Error naming the name or
// file at fault; a CA that is there but cannot be used is never replaced.
CertificateFiles MakeCertificates(const std::string& dir, const std::vector<std::string>& names,
                                  std::chrono::system_clock::time_point now);

// What --make-cert prints: what it made or kept, and what to do with it.
std::string CertificateReport(const CertificateFiles& files);

}  // namespace service::access
