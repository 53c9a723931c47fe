/*
 * Plain-text clients for the tests, all of them aimed at 127.0.0.1. A single request runs as a
 * chain of connect, write and read handlers on an io_context of its own, which is run to its end
 * before the reply is returned, so callers see a blocking call. The event stream instead keeps its
 * socket between calls and reads only while a caller waits: each read appends raw bytes to one
 * buffer, and the parser turns the complete blocks in it into events. Failures of connecting or of
 * the exchange are reported in the result, as an error text, an ended stream or a reset
 * descriptor.
 */
#include "tests/service/HttpClient.h"

#include <arpa/inet.h>
#include <json/reader.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <memory>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// One limit for connecting, writing and reading together, not for each of them.
constexpr std::chrono::seconds kAnswerTime{15};

tcp::endpoint Loopback(std::uint16_t port) {
    return {asio::ip::make_address_v4("127.0.0.1"), port};
}

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 127 can be.
    for (char& ch : text)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

}  // namespace

// Connects with blocking calls. A step that fails resets the descriptor, and that is the only sign
// of failure the caller gets.
serial::UniqueFd ConnectLoopback(std::uint16_t port, int receiveBuffer, const char* from) {
    serial::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Set before the connection, which fixes the window it offers.
    if (receiveBuffer > 0 &&
        setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0)
        fd.Reset();
    if (from != nullptr) {
        // The port stays 0, so the system picks a free one and only the source address is fixed.
        // inet_pton returns 1 only for a well-formed dotted address; a name such as "localhost"
        // counts as a failure here.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
            bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            fd.Reset();
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fd.Reset();
    return fd;
}

Json::Value JsonOf(const std::string& text) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    // On a parse error a fresh null is returned, not `value`, which may be partly filled by then.
    // The text "null" gives the same result, so a caller cannot tell the two apart.
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        return Json::Value();
    return value;
}

Json::Value HttpReply::Json() const {
    return JsonOf(body);
}

// The name is lowered as the stored names were, so "Content-Type" finds "content-type". A header
// that is absent and one with an empty value both give an empty string.
std::string HttpReply::Header(const std::string& name) const {
    const auto found = headers.find(Lower(name));
    return found == headers.end() ? std::string() : found->second;
}

HttpReply Http(std::uint16_t port, const std::string& method, const std::string& target,
               const std::string& body, const Headers& headers, const char* from) {
    http::request<http::string_body> request(http::string_to_verb(method), target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    // set() replaces a field of the same name, so a Host given by the caller takes the place of
    // the one above, and of a name given twice the last value is sent.
    for (const auto& [name, value] : headers)
        request.set(name, value);
    // PUT and POST go through prepare_payload even with an empty body, so that they carry
    // "Content-Length: 0"; a GET without a body gets no length at all.
    if (!body.empty() || request.method() == http::verb::put ||
        request.method() == http::verb::post) {
        request.body() = body;
        request.prepare_payload();
    }
    request.keep_alive(false);

    HttpReply reply;
    asio::io_context io;
    beast::tcp_stream stream(io);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // 1 << 20 is 1048576 bytes; a longer answer ends as a read error instead of filling memory.
    parser.body_limit(std::uint64_t{1} << 20);
    stream.expires_after(kAnswerTime);
    // The socket must be open before it can be bound, and bound before it connects. Port 0 leaves
    // the choice of the local port to the system.
    if (from != nullptr) {
        boost::system::error_code bound;
        stream.socket().open(tcp::v4(), bound);
        if (!bound)
            stream.socket().bind({asio::ip::make_address_v4(from), 0}, bound);
        if (bound) {
            reply.error = "bind: " + bound.message();
            return reply;
        }
    }
    // The handlers hold references to the locals of this function. That is sound because io.run()
    // below returns only after the last handler has run.
    stream.async_connect(Loopback(port), [&](beast::error_code error) {
        if (error) {
            reply.error = "connect: " + error.message();
            return;
        }
        http::async_write(stream, request, [&](beast::error_code written, std::size_t) {
            // A request refused before its body was read may be answered, then closed, while
            // the body is still going out: the answer is read all the same.
            if (written)
                reply.error = "write: " + written.message();
            http::async_read(stream, buffer, parser, [&](beast::error_code read, std::size_t) {
                if (read) {
                    // A failed write may already have left its text, so both are kept, in the form
                    // "write: ...; read: ...". If the read succeeds after a failed write, the
                    // reply has a status and an error at once.
                    reply.error += (reply.error.empty() ? "read: " : "; read: ") + read.message();
                    return;
                }
                reply.status = static_cast<int>(parser.get().result_int());
                // Names are lowered to match the lookup in Header(). Of a field that comes more
                // than once, the last value stays.
                for (const auto& field : parser.get())
                    reply.headers[Lower(std::string(field.name_string()))] =
                        std::string(field.value());
                reply.body = parser.get().body();
            });
        });
    });
    io.run();
    return reply;
}

// Connects and sends the request with blocking calls, and reads nothing yet: the status stays 0
// until a later read brings the whole response header. On failure the stream counts as ended, so
// later reads return at once.
EventStream::EventStream(std::uint16_t port, const Headers& headers) : m_socket(m_io) {
    boost::system::error_code error;
    m_socket.connect(Loopback(port), error);
    if (error) {
        m_ended = true;
        return;
    }
    std::string request = "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAccept: text/event-stream\r\n";
    for (const auto& [name, value] : headers)
        request.append(name).append(": ").append(value).append("\r\n");
    request += "\r\n";
    asio::write(m_socket, asio::buffer(request), error);
    if (error)
        m_ended = true;
}

bool EventStream::WaitForEvents(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // `count` is a total since the stream began, not a number of new events: with 2 already held,
    // a count of 3 waits for one more, and a count of 2 returns true without reading.
    while (m_events.size() < count) {
        if (!ReadSome(deadline))
            return false;
    }
    return true;
}

void EventStream::ReadFor(std::chrono::milliseconds period) {
    const auto deadline = std::chrono::steady_clock::now() + period;
    while (ReadSome(deadline)) {
    }
}

// Does one asynchronous read and drives the io_context just long enough for it. A false after a
// mere time-out leaves m_ended unset, so a later call can go on reading.
bool EventStream::ReadSome(std::chrono::steady_clock::time_point deadline) {
    if (m_ended || std::chrono::steady_clock::now() >= deadline)
        return false;
    char chunk[4096];
    bool done = false;
    boost::system::error_code error;
    std::size_t count = 0;
    m_socket.async_read_some(asio::buffer(chunk), [&](boost::system::error_code e, std::size_t n) {
        error = e;
        count = n;
        done = true;
    });
    // A context that has run out of work stays stopped, and run_until would return at once without
    // this restart.
    m_io.restart();
    m_io.run_until(deadline);
    // The pending read still refers to `chunk` and the other locals. It is cancelled and its
    // handler run before they go out of scope. If data got in just before the cancel, the handler
    // reports it as usual and it is kept.
    if (!done) {
        m_socket.cancel();
        m_io.restart();
        m_io.run();
    }
    if (error == asio::error::operation_aborted)
        return false;
    // Bytes are taken and parsed before the error is looked at, so what came before the end of the
    // stream is not lost.
    m_received.append(chunk, count);
    Parse();
    if (error)
        m_ended = true;
    return !m_ended;
}

// Works on from m_parsed, the start of the first block not yet complete. Nothing is dropped from
// m_received, so a header or block cut in two by a read is found whole once the rest has arrived.
void EventStream::Parse() {
    if (!m_headerDone) {
        const std::size_t end = m_received.find("\r\n\r\n");
        if (end == std::string::npos)
            return;
        // "HTTP/1.1 200 OK"
        m_status = std::stoi(m_received.substr(9, 3));
        m_headerDone = true;
        m_parsed = end + 4;
    }
    for (std::size_t end = m_received.find("\n\n", m_parsed); end != std::string::npos;
         end = m_received.find("\n\n", m_parsed)) {
        const std::string block = m_received.substr(m_parsed, end - m_parsed);
        m_parsed = end + 2;
        ServerEvent event;
        bool any = false;
        for (std::size_t at = 0; at < block.size();) {
            // The last line has no line end, so find gives npos and min cuts it to the block's
            // size. For "id: 7\nevent: x", 14 bytes long, the lines end at 5 and 14, and `at` goes
            // 0, 6, 15, which ends the loop.
            const std::size_t lineEnd = std::min(block.find('\n', at), block.size());
            const std::string line = block.substr(at, lineEnd - at);
            at = lineEnd + 1;
            for (auto [prefix, field] :
                 {std::pair{"id: ", &event.id}, std::pair{"event: ", &event.type},
                  std::pair{"data: ", &event.data}}) {
                if (line.starts_with(prefix)) {
                    *field = line.substr(std::string(prefix).size());
                    any = true;
                }
            }
        }
        // A block of comments only (":") keeps the stream alive and is no event.
        if (any)
            m_events.push_back(std::move(event));
    }
}

void EventStream::Close() {
    // Errors are ignored because the socket may never have connected or may be closed already.
    // Events read so far stay available.
    boost::system::error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_ended = true;
}
