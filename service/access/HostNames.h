// The names by which the service may be reached, for the check of a request's Host: the
// kernel's host name, its short form and NAME.local, those of --host-name, and --page-url's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace service::access {

// A DNS name: labels of letters, digits and hyphens (not first or last), 1 to 63 each, at
// most 253 in all; not an IP address.
bool IsDnsName(std::string_view name);

// --host-name NAME,...: the names, lowercase. Throws Error for one that is not a DNS name.
std::vector<std::string> ReadHostNames(std::string_view text);

// The host of an http:// or https:// URL ("av-room-12.lan" of "http://av-room-12.lan:8420/"),
// lowercase; "" when there is none.
std::string UrlHost(std::string_view url);

// The names the Host check accepts besides IP addresses and localhost, lowercase, each once:
// `kernelName` ("room-101.example" gives it, "room-101" and "room-101.local"), then `given`,
// then the host of `pageUrl` (if it has one).
std::vector<std::string> AcceptedHostNames(std::string_view kernelName,
                                           const std::vector<std::string>& given,
                                           std::string_view pageUrl);

// The kernel's host name (gethostname); "" when it has none.
std::string KernelHostName();

}  // namespace service::access
