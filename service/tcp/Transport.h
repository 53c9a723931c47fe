// What a TCP client's bytes travel over, under its codec: the socket as it is, or TLS on it.
// The codec reads and writes the same either way; only the face that picks the codec asks
// which it is.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace service {

class Transport {
public:
    // The bytes that came, valid during the call only; an error when the peer went.
    using Received = std::function<void(const boost::system::error_code&, std::string_view)>;
    using Written = std::function<void(const boost::system::error_code&, std::size_t)>;

    explicit Transport(boost::asio::ip::tcp::socket socket) : m_socket(std::move(socket)) {}
    virtual ~Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Calls `received` once, with what came next.
    virtual void ReadSome(Received received) = 0;
    // Writes all of `buffers` (the bytes they point to outlive the call to `written`), then
    // calls `written`.
    virtual void Write(const std::vector<boost::asio::const_buffer>& buffers, Written written) = 0;
    virtual bool Secure() const = 0;

    boost::asio::ip::tcp::socket& Socket() { return m_socket; }
    bool Open() const { return m_socket.is_open(); }
    void Close();

private:
    boost::asio::ip::tcp::socket m_socket;
};

// The socket as it is: a read waits until a byte is there and takes it into one buffer of the
// loop, so that an idle client holds none of its own.
class PlainTransport : public Transport {
public:
    explicit PlainTransport(boost::asio::ip::tcp::socket socket);
    void ReadSome(Received received) override;
    void Write(const std::vector<boost::asio::const_buffer>& buffers, Written written) override;
    bool Secure() const override { return false; }
};

// TLS over the socket, with the context it was accepted under for all its life.
class TlsTransport : public Transport {
public:
    TlsTransport(boost::asio::ip::tcp::socket socket,
                 std::shared_ptr<boost::asio::ssl::context> context);
    // The server's side of the handshake; `done` is called once.
    void Handshake(std::function<void(const boost::system::error_code&)> done);
    void ReadSome(Received received) override;
    void Write(const std::vector<boost::asio::const_buffer>& buffers, Written written) override;
    bool Secure() const override { return true; }

private:
    std::shared_ptr<boost::asio::ssl::context> m_context;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> m_stream;
    // TLS decrypts into a buffer of its own per connection; this one is as large as a record.
    std::vector<char> m_buffer;
};

// The first byte of a TLS connection: a handshake record (a ClientHello).
inline constexpr unsigned char kTlsHandshakeRecord = 0x16;

}  // namespace service
