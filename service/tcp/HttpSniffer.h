// Whether the first bytes of a connection are an HTTP request line: a web page in any browser on
// the machine can send bytes to a loopback port with fetch(), and a face whose protocol has no
// password must not take them as its own (the bytes after the request's head would be read as
// commands). Decided as early as the bytes allow: a client of the switch's protocol sends no
// line end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace service {

class HttpSniffer {
public:
    enum class Verdict { kUndecided, kHttp, kNotHttp };

    // The bytes that came, in order, in pieces of any size; once decided, the verdict stays.
    Verdict Feed(std::string_view bytes);
    Verdict Current() const { return m_verdict; }

private:
    Verdict Decide();

    std::string m_line;
    Verdict m_verdict = Verdict::kUndecided;
};

// A whole first line ("GET / HTTP/1.1", without its line end) as the sniffer judges it.
bool LooksLikeHttpRequest(std::string_view line);

}  // namespace service
