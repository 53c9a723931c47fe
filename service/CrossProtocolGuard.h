// The guard of the faces whose protocol has no password: a web page in any browser on this
// machine can make the browser send bytes to a loopback port (fetch, a form), and those bytes
// must not drive the switch. Such a connection always starts with an HTTP request line.
#pragma once

#include <string_view>

namespace service {

// True for a request line of HTTP: a method and a path ("GET / HTTP/1.1", "POST /x",
// "OPTIONS * HTTP/1.1", "PRI * HTTP/2.0", a proxy's "GET http://host/ HTTP/1.1"), or any line
// with "HTTP/1." in it. `line` is one line without its line end.
bool LooksLikeHttpRequest(std::string_view line);

}  // namespace service
