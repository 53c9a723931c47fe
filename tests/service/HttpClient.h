// The test's clients of korvexd on 127.0.0.1: HTTP with one request a connection, each bounded
// in time, a reader of the Server-Sent Events stream, and plain TCP connections.
#pragma once

#include <json/value.h>
// The operator<< of a Json::Value, for the messages of failed comparisons.
#include <json/writer.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serial/UniqueFd.h"

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
    int status = 0;                              // 0: no answer came
    std::map<std::string, std::string> headers;  // by lower-case name
    std::string body;
    std::string error;  // why no answer came

    // The body as JSON; null when it is not JSON.
    Json::Value Json() const;
    std::string Header(const std::string& name) const;
};

// One request on a connection of its own, from the loopback address `from` when one is given.
// Host is "127.0.0.1:PORT" unless `headers` names one.
HttpReply Http(std::uint16_t port, const std::string& method, const std::string& target,
               const std::string& body = {}, const Headers& headers = {},
               const char* from = nullptr);

// A plain TCP connection to 127.0.0.1:port, from the loopback address `from` when one is given
// ("127.0.0.2"), with a receive buffer of about `receiveBuffer` bytes when that is not 0; not
// valid when it was refused.
serial::UniqueFd ConnectLoopback(std::uint16_t port, int receiveBuffer = 0,
                                 const char* from = nullptr);

// JSON text as a value, for comparisons; null when it is not JSON.
Json::Value JsonOf(const std::string& text);

struct ServerEvent {
    std::string id;
    std::string type;
    std::string data;
};

// GET /api/v1/events, read as the events arrive.
class EventStream {
public:
    EventStream(std::uint16_t port, const Headers& headers = {});
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // Reads until `count` events have come in all, or the stream ended, or the time is up.
    bool WaitForEvents(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads for `period` and keeps what came.
    void ReadFor(std::chrono::milliseconds period);
    int Status() const { return m_status; }
    const std::vector<ServerEvent>& Events() const { return m_events; }
    bool Ended() const { return m_ended; }
    void Close();

private:
    // One read, until `deadline` at the latest; false when nothing more can come.
    bool ReadSome(std::chrono::steady_clock::time_point deadline);
    void Parse();

    boost::asio::io_context m_io;
    boost::asio::ip::tcp::socket m_socket;
    std::string m_received;
    std::size_t m_parsed = 0;
    bool m_headerDone = false;
    int m_status = 0;
    bool m_ended = false;
    std::vector<ServerEvent> m_events;
};
