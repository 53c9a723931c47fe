// A client of the router protocol for the tests, written from the protocol's rules and not from
// korvexd's own reader, so that it checks the server on its own: it connects to 127.0.0.1 (from
// a given loopback address, for a second client address), cuts what comes into blocks, applies
// each block to the state it keeps as a router panel does, and sends blocks. Every wait is
// bounded; nothing runs behind the caller's back (it reads only while one of its calls waits).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/UniqueFd.h"

class VideohubClient {
public:
    enum class Answer { kNone, kAck, kNak };  // kNone: none in time, or the connection ended

    struct Block {
        std::string header;  // as sent, "VIDEO OUTPUT ROUTING:"; "ACK" and "NAK" too
        std::vector<std::string> lines;
    };

    // What the server told, block by block.
    struct State {
        std::string version;                        // of the preamble
        std::optional<bool> present;                // "Device present"
        std::map<std::string, std::string> device;  // the device block's other fields by name
        std::map<std::string, std::string> configuration;
        std::map<int, std::string> inputLabels;
        std::map<int, std::string> outputLabels;
        std::map<int, char> locks;  // 'O' (this client's), 'L' (another's), 'U'
        std::map<int, int> routes;  // output -> input
        int preludes = 0;           // END PRELUDE: blocks received
    };

    // Connects to 127.0.0.1:port, from `localAddress` when one is given ("127.0.0.2").
    explicit VideohubClient(std::uint16_t port, const std::string& localAddress = {},
                            std::chrono::milliseconds timeout = std::chrono::seconds(5));
    VideohubClient(const VideohubClient&) = delete;
    VideohubClient& operator=(const VideohubClient&) = delete;

    bool Connected() const { return m_fd.Valid(); }
    // Why it did not connect, or why a read or write failed ("connect: Connection refused").
    const std::string& Error() const { return m_error; }

    // Each Send is a segment of its own, as clients that turn Nagle off send them.
    bool Send(std::string_view text);
    // "HEADER:", the lines and an empty line, then the answer that comes next.
    Answer SendBlock(std::string_view header, const std::vector<std::string>& lines,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5));
    Answer Ping(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The oldest answer not yet taken: answers come in the order the blocks were sent, so a
    // burst sent with Send takes them one by one here.
    Answer WaitForAnswer(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The oldest block with this header that no call returned yet.
    std::optional<Block> WaitForBlock(std::string_view header,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads until `done` holds for the state (checked at once and after each block).
    bool WaitFor(const std::function<bool(const State&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads until the server closes the connection.
    bool WaitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads whatever comes for `period`.
    void ReadFor(std::chrono::milliseconds period);
    void Close() { m_fd.Reset(); }

    const State& Current() const { return m_state; }
    // Every block received, answers included, in order.
    const std::vector<Block>& Blocks() const { return m_blocks; }
    // Every byte received.
    const std::string& Received() const { return m_received; }
    // Lines of the blocks it knows that it could not read, and headers that are not headers.
    const std::vector<std::string>& Unreadable() const { return m_unreadable; }
    bool ClosedByServer() const { return m_closed; }

private:
    using Clock = std::chrono::steady_clock;

    // Reads once, waiting until `deadline` at the latest; false when nothing more can come.
    bool ReadSome(Clock::time_point deadline);
    void TakeBytes(std::string_view bytes);
    void EndLine();
    void Apply(const Block& block);
    // A "Name: value" line of the preamble, the device or the configuration; false when the
    // value cannot be read.
    bool ApplyField(const std::string& header, const std::string& name, const std::string& value);
    void NoteUnreadable(const std::string& line) { m_unreadable.push_back(line); }
    // Reads until `found` holds or the time is up.
    bool ReadUntil(const std::function<bool()>& found, std::chrono::milliseconds timeout);

    serial::UniqueFd m_fd;
    std::string m_error;
    bool m_closed = false;
    std::string m_received;
    std::string m_line;
    bool m_afterCr = false;
    std::optional<Block> m_block;  // the block being read
    std::vector<Block> m_blocks;
    std::vector<bool> m_returned;  // by WaitForBlock, for each of m_blocks
    std::vector<Answer> m_answers;
    std::size_t m_answersTaken = 0;
    State m_state;
    std::vector<std::string> m_unreadable;
};
