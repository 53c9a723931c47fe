// The tests' router protocol client against a tiny server in the test that plays canned text:
// it reads blocks with every line end and in any pieces, keeps the state it was told, takes the
// answers in order, shows what it could not read, and connects from a second address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "serial/UniqueFd.h"
#include "support/VideohubClient.h"

namespace {

using namespace std::chrono_literals;
using Answer = VideohubClient::Answer;

// The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname() reads
// it back. The socket is bound but not listening: a caller that wants connections calls listen()
// itself. On failure the result is an empty descriptor and `port` keeps its old value.
serial::UniqueFd BoundLoopbackSocket(std::uint16_t& port) {
    serial::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return {};
    port = ntohs(address.sin_port);
    return fd;
}

// One connection on 127.0.0.1: writes `greeting` in pieces of `piece` bytes, then the next of
// `answers` after each block it receives (LF line ends, as the client sends them). Ends when the
// client closes, when it is destroyed, or after 10 s.
class CannedServer {
public:
    CannedServer(std::string greeting, std::vector<std::string> answers, std::size_t piece,
                 bool closeAfterGreeting = false)
        : m_listener(BoundLoopbackSocket(m_port)) {
        // Listening starts before the constructor returns, so a client made on the next line can
        // connect even if the thread has not reached accept4() yet; the backlog holds it.
        EXPECT_EQ(listen(m_listener.Get(), 1), 0);
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        m_stopRead.Reset(ends[0]);
        m_stopWrite.Reset(ends[1]);
        // The lambda copies the greeting and the answers, because Serve() takes references and
        // runs on after the constructor's parameters are gone. The thread starts last, when the
        // listener and both pipe ends are in place.
        m_thread = std::thread([=, this] { Serve(greeting, answers, piece, closeAfterGreeting); });
    }
    ~CannedServer() { Finish(); }

    std::uint16_t Port() const { return m_port; }
    // Stops the server; Received() and Peer() are read after it.
    void Finish() {
        // A test may call this before the destructor does; the second call finds the thread joined
        // and does nothing.
        if (!m_thread.joinable())
            return;
        // Nobody reads this byte, so the pipe stays readable and each later WaitFor() returns
        // false as well.
        const char stop = 1;
        EXPECT_EQ(write(m_stopWrite.Get(), &stop, 1), 1);
        // The join is what lets the test thread read m_received and m_peer without a lock.
        m_thread.join();
    }
    const std::string& Received() const { return m_received; }
    const std::string& Peer() const { return m_peer; }

private:
    // Waits for `fd` or the stop; false on the stop or the time limit.
    bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
        pollfd entries[2] = {{fd, events, 0}, {m_stopRead.Get(), POLLIN, 0}};
        // Rounded up, so that 0.4 ms left becomes a wait of 1 ms and not a poll that returns at
        // once before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A deadline already past gives a negative number, which poll() would take as "wait
        // without limit"; hence the floor of 0.
        const int ready = poll(entries, 2, std::max<int>(static_cast<int>(left.count()), 0));
        // The stop wins even when `fd` is ready too. A timeout (0) and a poll error (-1) both
        // count as false.
        return ready > 0 && entries[1].revents == 0;
    }

    void Serve(const std::string& greeting, const std::vector<std::string>& answers,
               std::size_t piece, bool closeAfterGreeting) {
        // One deadline for the accept and all the receives together, not 10 s for each.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        if (!WaitFor(m_listener.Get(), POLLIN, deadline))
            return;
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        serial::UniqueFd client(
            accept4(m_listener.Get(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC));
        if (!client.Valid())
            return;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        m_peer = text;
        // A greeting of 10 bytes in pieces of 3 goes out as 3, 3, 3 and 1. `piece` must not be 0,
        // or the loop would not advance.
        for (std::size_t from = 0; from < greeting.size(); from += piece) {
            const std::string_view part = std::string_view(greeting).substr(from, piece);
            // MSG_NOSIGNAL turns a client that has gone into an error here; without it SIGPIPE
            // would end the whole test program.
            if (send(client.Get(), part.data(), part.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(part.size()))
                return;
        }
        if (closeAfterGreeting)
            return;
        std::size_t blocks = 0;
        // Where the first line without its end begins in m_received. A line cut by recv() is
        // searched again from here once more bytes are in.
        std::size_t scanned = 0;
        bool inBlock = false;
        char buffer[1024];
        while (WaitFor(client.Get(), POLLIN, deadline)) {
            const ssize_t count = recv(client.Get(), buffer, sizeof buffer, 0);
            if (count <= 0)
                return;
            m_received.append(buffer, static_cast<std::size_t>(count));
            // For "PING:\n\n" the first end is at 5, past `scanned` 0, so a line was read and
            // `scanned` becomes 6. The next end is at 6 itself: an empty line, which closes the
            // block. The `continue`s below still run the step to end + 1.
            for (std::size_t end; (end = m_received.find('\n', scanned)) != std::string::npos;
                 scanned = end + 1) {
                if (end > scanned) {
                    inBlock = true;
                    continue;
                }
                // An empty line with no block before it gets no answer and does not use one up.
                if (!inBlock)
                    continue;
                inBlock = false;
                // Once the answers are used up, blocks are still recorded but met with silence,
                // which is how a test makes the client time out.
                if (blocks < answers.size()) {
                    const std::string& answer = answers[blocks];
                    EXPECT_EQ(send(client.Get(), answer.data(), answer.size(), MSG_NOSIGNAL),
                              static_cast<ssize_t>(answer.size()));
                }
                ++blocks;
            }
        }
    }

    // Must stay above m_listener: members are initialized in this order, and the listener's
    // initializer writes the port here. The other way round, the 0 would overwrite it.
    std::uint16_t m_port = 0;
    serial::UniqueFd m_listener;
    serial::UniqueFd m_stopRead;
    serial::UniqueFd m_stopWrite;
    std::string m_received;
    std::string m_peer;
    std::thread m_thread;
};

std::string WithLineEnd(const std::string& lfText, const std::string& end) {
    std::string text;
    for (const char c : lfText)
        text += c == '\n' ? end : std::string(1, c);
    return text;
}

// The block after END PRELUDE changes output 1 from input 0 to 3, as a push would. Input 3 has an
// empty label, and the label of input 2 holds a colon and a space, which must not be taken for a
// separator.
const std::string kDump =
    "PROTOCOL PREAMBLE:\nVersion: 2.8\n\n"
    "VIDEOHUB DEVICE:\nDevice present: true\nModel name: KORVEX 4x4 HDMI Matrix\n"
    "Friendly name: Hall B\nUnique ID: 0123456789AB\nVideo inputs: 4\n"
    "Video processing units: 0\nVideo outputs: 4\nVideo monitoring outputs: 0\n"
    "Serial ports: 0\n\n"
    "INPUT LABELS:\n0 Blu-ray\n1 Two words\n2 Bühne: links\n3 \n\n"
    "OUTPUT LABELS:\n0 Projector\n1 Stage\n2 Stream\n3 Booth\n\n"
    "NETWORK:\nInterface count: 1\n\n"
    "VIDEO OUTPUT LOCKS:\n0 U\n1 O\n2 L\n3 U\n\n"
    "VIDEO OUTPUT ROUTING:\n0 2\n1 0\n2 3\n3 3\n\n"
    "CONFIGURATION:\nTake Mode: false\n\n"
    "END PRELUDE:\n\n"
    "VIDEO OUTPUT ROUTING:\n1 3\n\n";

TEST(VideohubClient, KeepsTheStateOfACannedDumpWhateverTheLineEndsAndPieces) {
    for (const char* end : {"\n", "\r\n", "\r"}) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
            SCOPED_TRACE(testing::PrintToString(std::string(end)) + " in pieces of " +
                         std::to_string(piece));
            CannedServer server(WithLineEnd(kDump, end), {}, piece);
            VideohubClient client(server.Port());
            ASSERT_TRUE(client.Connected()) << client.Error();
            // A lone CR ends the last block: its LF may come after the state is whole.
            const std::string dump = WithLineEnd(kDump, end);
            // Output 1 is first told as 0, so waiting for 3 means the push has been read too.
            // count() comes before at() because at() throws while the route is missing.
            ASSERT_TRUE(client.WaitFor([&](const auto& state) {
                return state.preludes == 1 && state.routes.count(1) != 0 &&
                       state.routes.at(1) == 3 && client.Received().size() == dump.size();
            }));
            const VideohubClient::State& state = client.Current();
            EXPECT_EQ(state.version, "2.8");
            EXPECT_EQ(state.present, true);
            EXPECT_EQ(state.device.at("Friendly name"), "Hall B");
            EXPECT_EQ(state.device.at("Video outputs"), "4");
            EXPECT_EQ(state.configuration.at("Take Mode"), "false");
            EXPECT_EQ(state.inputLabels,
                      (std::map<int, std::string>{
                          {0, "Blu-ray"}, {1, "Two words"}, {2, "Bühne: links"}, {3, ""}}));
            EXPECT_EQ(state.outputLabels.at(3), "Booth");
            EXPECT_EQ(state.locks, (std::map<int, char>{{0, 'U'}, {1, 'O'}, {2, 'L'}, {3, 'U'}}));
            EXPECT_EQ(state.routes, (std::map<int, int>{{0, 2}, {1, 3}, {2, 3}, {3, 3}}));
            std::vector<std::string> headers;
            for (const VideohubClient::Block& block : client.Blocks())
                headers.push_back(block.header);
            // Blocks are listed as they came: the routing header appears twice, and NETWORK is
            // kept though no field of the state is checked for it.
            EXPECT_EQ(
                headers,
                (std::vector<std::string>{
                    "PROTOCOL PREAMBLE:", "VIDEOHUB DEVICE:", "INPUT LABELS:", "OUTPUT LABELS:",
                    "NETWORK:", "VIDEO OUTPUT LOCKS:", "VIDEO OUTPUT ROUTING:", "CONFIGURATION:",
                    "END PRELUDE:", "VIDEO OUTPUT ROUTING:"}));
            EXPECT_TRUE(client.Unreadable().empty()) << testing::PrintToString(client.Unreadable());
            EXPECT_EQ(client.Received(), dump);
        }
    }
}

TEST(VideohubClient, SendsBlocksAndTakesTheirAnswersInOrder) {
    CannedServer server(
        "PROTOCOL PREAMBLE:\nVersion: 2.8\n\n",
        {"ACK\n\nVIDEO OUTPUT ROUTING:\n0 3\n\n", "NAK\n\n", "ACK\n\n", "ACK\n\n", "NAK\n\n"},
        4096);
    VideohubClient client(server.Port());
    ASSERT_TRUE(client.Connected()) << client.Error();
    EXPECT_EQ(client.SendBlock("VIDEO OUTPUT ROUTING:", {"0 3"}), Answer::kAck);
    // The push follows the ACK in the same answer, but SendBlock() may return as soon as it has
    // the ACK, so the route is waited for.
    EXPECT_TRUE(client.WaitFor([](const auto& state) { return state.routes.count(0) != 0; }));
    EXPECT_EQ(client.Current().routes.at(0), 3);
    EXPECT_EQ(client.SendBlock("INPUT LABELS:", {"0 Blu-ray", "1 Laptop"}), Answer::kNak);
    EXPECT_EQ(client.Ping(), Answer::kAck);
    // A burst: its answers are taken one by one.
    EXPECT_TRUE(client.Send("PING:\n\nVIDEO OUTPUT LOCKS:\n0 O\n\n"));
    EXPECT_EQ(client.WaitForAnswer(), Answer::kAck);
    EXPECT_EQ(client.WaitForAnswer(), Answer::kNak);
    // The five canned answers are used up, so this one runs into its time limit.
    EXPECT_EQ(client.WaitForAnswer(100ms), Answer::kNone);
    client.Close();
    // Before Received(), which is only filled in for good once the thread is joined.
    server.Finish();
    EXPECT_EQ(server.Received(),
              "VIDEO OUTPUT ROUTING:\n0 3\n\nINPUT LABELS:\n0 Blu-ray\n1 Laptop\n\nPING:\n\n"
              "PING:\n\nVIDEO OUTPUT LOCKS:\n0 O\n\n");
}

TEST(VideohubClient, WaitForBlockReturnsEachBlockOnceInOrder) {
    CannedServer server(
        "VIDEO OUTPUT ROUTING:\n0 1\n\nINPUT LABELS:\n2 Camera\n\nVIDEO OUTPUT ROUTING:\n1 2\n\n",
        {}, 4096);
    VideohubClient client(server.Port());
    ASSERT_TRUE(client.Connected()) << client.Error();
    std::optional<VideohubClient::Block> block = client.WaitForBlock("VIDEO OUTPUT ROUTING:");
    ASSERT_TRUE(block);
    EXPECT_EQ(block->lines, std::vector<std::string>{"0 1"});
    block = client.WaitForBlock("VIDEO OUTPUT ROUTING:");
    ASSERT_TRUE(block);
    EXPECT_EQ(block->lines, std::vector<std::string>{"1 2"});
    // This block came between the two routing blocks, and is still found after the second was
    // taken: waiting for one header does not use up blocks of another.
    block = client.WaitForBlock("INPUT LABELS:");
    ASSERT_TRUE(block);
    EXPECT_EQ(block->lines, std::vector<std::string>{"2 Camera"});
    // Both routing blocks have been handed out, so an old one must not come back.
    EXPECT_FALSE(client.WaitForBlock("VIDEO OUTPUT ROUTING:", 100ms));
}

TEST(VideohubClient, ShowsWhatItCannotRead) {
    CannedServer server(
        "VIDEO OUTPUT ROUTING:\n0 x\n1 2\n\nVIDEO OUTPUT LOCKS:\n0 Q\n\nnot a header\n\n"
        "VIDEOHUB DEVICE:\nDevice present: maybe\n\nINPUT LABELS:\n0\n\nACK\nextra\n\n"
        "END PRELUDE:\n\n",
        {}, 4096);
    VideohubClient client(server.Port());
    // END PRELUDE is the last block sent, so everything before it has been read by then.
    ASSERT_TRUE(client.WaitFor([](const auto& state) { return state.preludes == 1; }));
    EXPECT_EQ(client.Unreadable(),
              (std::vector<std::string>{"0 x", "0 Q", "not a header", "Device present: maybe", "0",
                                        "extra"}));
    // The bad line "0 x" does not spoil the rest of its block: "1 2" still counts.
    EXPECT_EQ(client.Current().routes, (std::map<int, int>{{1, 2}}));
    EXPECT_EQ(client.Current().present, std::nullopt);
}

TEST(VideohubClient, ConnectsFromTheAddressItIsGivenAndSeesTheServerClose) {
    CannedServer server("PROTOCOL PREAMBLE:\nVersion: 2.8\n\n", {}, 4096, true);
    VideohubClient client(server.Port(), "127.0.0.2");
    ASSERT_TRUE(client.Connected()) << client.Error();
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_TRUE(client.ClosedByServer());
    // What was read before the close stays readable after it.
    EXPECT_EQ(client.Current().version, "2.8");
    EXPECT_EQ(client.Ping(100ms), Answer::kNone);
    server.Finish();
    EXPECT_EQ(server.Peer(), "127.0.0.2");

    // A port that takes no connection: bound, not listening.
    std::uint16_t port = 0;
    // Held until the end of the test, so the port stays taken and no other program can start
    // listening on it.
    const serial::UniqueFd bound = BoundLoopbackSocket(port);
    ASSERT_TRUE(bound.Valid());
    VideohubClient refused(port);
    EXPECT_FALSE(refused.Connected());
    // The prefix shows that it was the connect that failed, not an earlier step.
    EXPECT_NE(refused.Error().find("connect: "), std::string::npos) << refused.Error();
}

}  // namespace
