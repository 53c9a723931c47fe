/*
 * Moves bytes for one connection, plain or over TLS, behind the same ReadSome, Write and Close.
 * Each ReadSome delivers once, so the caller asks again for more, and the view it gets is good
 * only during that call. On an error, end of stream included, the view is empty.
 */
#include "service/tcp/Transport.h"

#include <array>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

namespace service {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Bytes taken from a socket at once; TLS's largest record holds 16 KiB.
constexpr std::size_t kPlainChunk = 4096;
constexpr std::size_t kTlsChunk = 16 * std::size_t{1024};

}  // namespace

// Errors are ignored, so closing again or after the peer has gone is harmless.
void Transport::Close() {
    boost::system::error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
}

PlainTransport::PlainTransport(tcp::socket socket) : Transport(std::move(socket)) {
    // Read as soon as a byte is there, into the one buffer of the loop.
    boost::system::error_code ignored;
    // Without it, a read after a false wake-up would block the whole loop.
    Socket().non_blocking(true, ignored);
}

// Waits without a buffer, so idle connections hold none and those on one thread share a single
// 4096 bytes.
void PlainTransport::ReadSome(Received received) {
    Socket().async_wait(
        tcp::socket::wait_read,
        [this, received = std::move(received)](const boost::system::error_code& error) mutable {
            if (error)
                return received(error, {});
            thread_local std::array<char, kPlainChunk> buffer;
            boost::system::error_code readError;
            const std::size_t count = Socket().read_some(asio::buffer(buffer), readError);
            // The socket was reported ready but had nothing to read: wait again without telling
            // the caller.
            if (readError == asio::error::would_block || readError == asio::error::try_again)
                return ReadSome(std::move(received));
            received(readError, std::string_view(buffer.data(), readError ? 0 : count));
        });
}

// The list of buffers is copied but not the bytes, which must live until `written` is called.
void PlainTransport::Write(const std::vector<asio::const_buffer>& buffers, Written written) {
    asio::async_write(Socket(), buffers, std::move(written));
}

// The stream refers to the socket and the context; sharing the context keeps it alive when a
// reload replaces it.
TlsTransport::TlsTransport(tcp::socket socket, std::shared_ptr<asio::ssl::context> context)
    : Transport(std::move(socket)), m_context(std::move(context)), m_stream(Socket(), *m_context) {}

void TlsTransport::Handshake(std::function<void(const boost::system::error_code&)> done) {
    m_stream.async_handshake(asio::ssl::stream_base::server, std::move(done));
}

void TlsTransport::ReadSome(Received received) {
    // The read fills this buffer while it is pending, so each TLS connection needs its own.
    m_buffer.resize(kTlsChunk);
    m_stream.async_read_some(
        asio::buffer(m_buffer), [this, received = std::move(received)](
                                    const boost::system::error_code& error, std::size_t count) {
            received(error, std::string_view(m_buffer.data(), error ? 0 : count));
        });
}

void TlsTransport::Write(const std::vector<asio::const_buffer>& buffers, Written written) {
    asio::async_write(m_stream, buffers, std::move(written));
}

}  // namespace service
