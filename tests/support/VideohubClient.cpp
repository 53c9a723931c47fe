/*
 * Talks to a server on loopback through a non-blocking socket, with poll() supplying every bounded
 * wait. The waiting calls hand ReadUntil a condition, and it calls ReadSome until the condition
 * holds; ReadSome passes bytes to TakeBytes, which cuts lines for EndLine, which completes blocks
 * for Apply. Whatever arrives is therefore recorded, whichever call happened to be waiting. Blocks
 * and answers are kept for good, and m_returned and m_answersTaken mark what callers have already
 * been given. Sending does not read, so answers wait in the socket until a later call reads.
 */
#include "support/VideohubClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Reads errno, so call it straight after the failed call, before anything else can overwrite it.
std::string Failed(const char* call) {
    return std::string(call) + ": " + std::strerror(errno);
}

// Rounds up, so 0.4 ms left becomes 1 and poll() sleeps instead of spinning on 0. A deadline
// already past gives 0, since a negative time would make poll() wait without limit.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// poll() for `events` until `deadline`; false at the deadline or on an error, with `error` set
// for the error.
bool PollUntil(int fd, short events, std::chrono::steady_clock::time_point deadline,
               std::string& error) {
    // An interrupted poll() starts over with the time still left, so signals do not stretch the
    // wait.
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, MillisecondsUntil(deadline));
        // Errors and hang-ups also count as ready; the socket call that follows finds out which it
        // was.
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR) {
            error = Failed("poll");
            return false;
        }
    }
}

// Empty text is refused, so std::stoi has at least one digit to convert after this check.
bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "N REST" with N a port number; the rest may be empty (a label line).
bool SplitPortLine(const std::string& line, int& port, std::string& rest) {
    // At most six digits pass, which keeps std::stoi within int. "12 Camera 1" gives 12 and
    // "Camera 1", "12 " gives 12 and an empty rest, and "12" without a space is refused.
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || space > 6 ||
        !IsDigits(std::string_view(line).substr(0, space)))
        return false;
    port = std::stoi(line.substr(0, space));
    rest = line.substr(space + 1);
    return true;
}

// "Name: value".
bool SplitField(const std::string& line, std::string& name, std::string& value) {
    // Cuts at the first ": ", so the value may hold another: "Name: a: b" gives "Name" and "a: b".
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos || colon == 0)
        return false;
    name = line.substr(0, colon);
    value = line.substr(colon + 2);
    return true;
}

}  // namespace

VideohubClient::VideohubClient(std::uint16_t port, const std::string& localAddress,
                               std::chrono::milliseconds timeout) {
    // The socket stays in this local until the connection stands, so every early return leaves
    // m_fd unset and Connected() false.
    serial::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid()) {
        m_error = Failed("socket");
        return;
    }
    const int on = 1;
    if (setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        m_error = Failed("setsockopt TCP_NODELAY");
        return;
    }
    if (!localAddress.empty()) {
        // The port stays 0, which lets the kernel choose a free one for the given address.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, localAddress.c_str(), &local.sin_addr) != 1) {
            m_error = "not an IPv4 address: " + localAddress;
            return;
        }
        if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            m_error = Failed("bind");
            return;
        }
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        // On a non-blocking socket EINPROGRESS is the normal start of a connection, not a failure.
        if (errno != EINPROGRESS) {
            m_error = Failed("connect");
            return;
        }
        if (!PollUntil(fd.Get(), POLLOUT, Clock::now() + timeout, m_error)) {
            if (m_error.empty())
                m_error = "connect: no connection in time";
            return;
        }
        // The socket turns writable when the attempt fails as well, so SO_ERROR has to tell the
        // outcome. It delivers the error as a value, which is why errno is not used below.
        int result = 0;
        socklen_t size = sizeof result;
        if (getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &result, &size) != 0) {
            m_error = Failed("getsockopt SO_ERROR");
            return;
        }
        if (result != 0) {
            m_error = std::string("connect: ") + std::strerror(result);
            return;
        }
    }
    m_fd = std::move(fd);
}

bool VideohubClient::Send(std::string_view text) {
    // One deadline covers the whole text, however many partial sends it takes. Empty text succeeds
    // without touching the socket.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    while (!text.empty()) {
        if (!m_fd.Valid())
            return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
        // would end the test process.
        const ssize_t sent = ::send(m_fd.Get(), text.data(), text.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            text.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            m_error = Failed("send");
            return false;
        }
        // The send buffer is full, so wait until the server has drained some of it.
        if (!PollUntil(m_fd.Get(), POLLOUT, deadline, m_error)) {
            if (m_error.empty())
                m_error = "send: the server took nothing for 5 s";
            return false;
        }
    }
    return true;
}

VideohubClient::Answer VideohubClient::SendBlock(std::string_view header,
                                                 const std::vector<std::string>& lines,
                                                 std::chrono::milliseconds timeout) {
    // Header "VIDEO OUTPUT ROUTING:" with the line "0 5" becomes "VIDEO OUTPUT ROUTING:\n0 5\n\n",
    // handed to Send in one piece. The result is the oldest answer not yet taken, so take those of
    // earlier blocks first or one of them is returned here.
    std::string text(header);
    text += '\n';
    for (const std::string& line : lines)
        text += line + '\n';
    if (!Send(text + '\n'))
        return Answer::kNone;
    return WaitForAnswer(timeout);
}

VideohubClient::Answer VideohubClient::Ping(std::chrono::milliseconds timeout) {
    return SendBlock("PING:", {}, timeout);
}

VideohubClient::Answer VideohubClient::WaitForAnswer(std::chrono::milliseconds timeout) {
    // An answer that came in during another wait is already in m_answers and is returned without
    // reading.
    if (!ReadUntil([this] { return m_answersTaken < m_answers.size(); }, timeout))
        return Answer::kNone;
    return m_answers[m_answersTaken++];
}

std::optional<VideohubClient::Block> VideohubClient::WaitForBlock(
    std::string_view header, std::chrono::milliseconds timeout) {
    std::size_t found = 0;
    // Leaves the index of the match in found, which is used after ReadUntil succeeds. Blocks with
    // other headers are passed over and stay available to later calls.
    const auto next = [&] {
        for (found = 0; found < m_blocks.size(); ++found) {
            if (!m_returned[found] && m_blocks[found].header == header)
                return true;
        }
        return false;
    };
    if (!ReadUntil(next, timeout))
        return std::nullopt;
    m_returned[found] = true;
    return m_blocks[found];
}

bool VideohubClient::WaitFor(const std::function<bool(const State&)>& done,
                             std::chrono::milliseconds timeout) {
    return ReadUntil([&] { return done(m_state); }, timeout);
}

bool VideohubClient::WaitForClose(std::chrono::milliseconds timeout) {
    return ReadUntil([this] { return m_closed; }, timeout);
}

void VideohubClient::ReadFor(std::chrono::milliseconds period) {
    const Clock::time_point deadline = Clock::now() + period;
    // Ends before the period is over when the connection closes or fails.
    while (Clock::now() < deadline && ReadSome(deadline)) {
    }
}

bool VideohubClient::ReadUntil(const std::function<bool()>& found,
                               std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    // The condition is tested between reads, and one read can complete several blocks, so a state
    // that lasts only from one block to the next may go unseen.
    while (!found()) {
        // The condition is tested once more because the last read may have fulfilled it:
        // WaitForClose depends on this, as ReadSome returns false in the same call that sets
        // m_closed.
        if (Clock::now() >= deadline || !ReadSome(deadline))
            return found();
    }
    return true;
}

bool VideohubClient::ReadSome(Clock::time_point deadline) {
    if (!m_fd.Valid() || m_closed)
        return false;
    // Running out of time is not the end of the connection: with no error recorded this returns
    // true, and the callers check the clock themselves.
    if (!PollUntil(m_fd.Get(), POLLIN, deadline, m_error))
        return m_error.empty();
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::recv(m_fd.Get(), buffer, sizeof buffer, 0);
        if (count > 0) {
            // One successful recv() per call is enough; bytes beyond the buffer make the next
            // poll() return at once.
            TakeBytes(std::string_view(buffer, static_cast<std::size_t>(count)));
            return true;
        }
        if (count == 0) {
            // Zero bytes mean that the server ended the connection in order. A reset arrives as an
            // error below, and m_closed then stays false.
            m_closed = true;
            return false;
        }
        if (errno == EINTR)
            continue;
        // Nothing was there after all; returning true lets the caller poll again within its
        // deadline.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        m_error = Failed("recv");
        return false;
    }
}

void VideohubClient::TakeBytes(std::string_view bytes) {
    m_received += bytes;
    // m_line and m_afterCr outlive the call, so a line may be spread over several reads. In
    // "ACK\r\n\r\n" the first CR ends "ACK", the second ends an empty line, and both LFs are
    // skipped.
    for (const char c : bytes) {
        // CR LF is one line end, also when the two come in different reads.
        if (c == '\n' && m_afterCr) {
            m_afterCr = false;
            continue;
        }
        m_afterCr = c == '\r';
        if (c == '\r' || c == '\n')
            EndLine();
        else
            m_line += c;
    }
}

void VideohubClient::EndLine() {
    std::string line = std::move(m_line);
    // A moved-from string has no specified content, so it is cleared before the next line is
    // gathered.
    m_line.clear();
    // The first non-empty line opens a block as its header and later ones join it. An empty line
    // completes the block; with none open, it is ignored.
    if (!line.empty()) {
        if (m_block)
            m_block->lines.push_back(std::move(line));
        else
            m_block = Block{std::move(line), {}};
        return;
    }
    if (!m_block)
        return;
    Block block = std::move(*m_block);
    m_block.reset();
    // Applied before the move below empties it. m_blocks and m_returned must grow together, since
    // WaitForBlock uses one index for both.
    Apply(block);
    m_blocks.push_back(std::move(block));
    m_returned.push_back(false);
}

bool VideohubClient::ApplyField(const std::string& header, const std::string& name,
                                const std::string& value) {
    // Expects one of the three headers Apply passes; the last two branches serve the device block.
    // Preamble fields other than "Version" are accepted but not stored.
    if (header == "PROTOCOL PREAMBLE:") {
        if (name == "Version")
            m_state.version = value;
    } else if (header == "CONFIGURATION:") {
        m_state.configuration[name] = value;
    } else if (name != "Device present") {
        m_state.device[name] = value;
    } else if (value == "true" || value == "false") {
        m_state.present = value == "true";
    } else {
        return false;
    }
    return true;
}

// Only the ports and fields a block names are changed and the others keep their values, so a full
// dump and a later single change go through the same code.
void VideohubClient::Apply(const Block& block) {
    const std::string& header = block.header;
    // Answers carry no colon, so they must be handled before the header check, which would list
    // them as unreadable. Lines inside an answer block are noted as unreadable.
    if (header == "ACK" || header == "NAK") {
        m_answers.push_back(header == "ACK" ? Answer::kAck : Answer::kNak);
        for (const std::string& line : block.lines)
            NoteUnreadable(line);
        return;
    }
    // A colon alone is no header either, hence the minimum of two characters.
    if (header.size() < 2 || header.back() != ':') {
        NoteUnreadable(header);
        return;
    }
    std::string name;
    std::string value;
    int port = 0;
    if (header == "PROTOCOL PREAMBLE:" || header == "VIDEOHUB DEVICE:" ||
        header == "CONFIGURATION:") {
        for (const std::string& line : block.lines) {
            if (!SplitField(line, name, value) || !ApplyField(header, name, value))
                NoteUnreadable(line);
        }
    } else if (header == "INPUT LABELS:" || header == "OUTPUT LABELS:") {
        std::map<int, std::string>& labels =
            header == "INPUT LABELS:" ? m_state.inputLabels : m_state.outputLabels;
        for (const std::string& line : block.lines) {
            if (SplitPortLine(line, port, value))
                labels[port] = value;
            else
                NoteUnreadable(line);
        }
    } else if (header == "VIDEO OUTPUT LOCKS:") {
        for (const std::string& line : block.lines) {
            // The size is checked first, so value[0] is the entire value: "3 L" sets port 3 to
            // 'L', while "3 LO" is noted as unreadable.
            if (SplitPortLine(line, port, value) && value.size() == 1 &&
                std::string_view("OLU").find(value[0]) != std::string_view::npos)
                m_state.locks[port] = value[0];
            else
                NoteUnreadable(line);
        }
    } else if (header == "VIDEO OUTPUT ROUTING:") {
        for (const std::string& line : block.lines) {
            // The input number gets the same six-digit limit as the port before std::stoi: "3 7"
            // routes input 7 to output 3.
            if (SplitPortLine(line, port, value) && IsDigits(value) && value.size() <= 6)
                m_state.routes[port] = std::stoi(value);
            else
                NoteUnreadable(line);
        }
    } else if (header == "END PRELUDE:") {
        // Counted rather than flagged, so a test can wait for a further prelude on the same
        // connection.
        ++m_state.preludes;
    }
    // Clients ignore the blocks they do not know.
}
