// What every TCP face of korvexd shares: a listener (port 0 takes a free one), accepting with a
// cap in all and per address and a pause when the system has no descriptor left, and who may
// connect at all. A face is then what it does with each connection. Time and the pause come
// from the loop's clock.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/base/Address.h"
#include "service/base/LogThrottle.h"
#include "service/hub/Metrics.h"
#include "service/base/LoopClock.h"

namespace service {

struct TcpLimits {
    std::size_t connections = 0;  // in all
    std::size_t perAddress = 0;   // from one address, loopback addresses each their own
    // An IPv6 peer counts under perAddress by its /64 (ClientNetwork).
    bool byNetwork = false;
};

// Who may connect: anyone (the face asks for a token), or loopback and the networks named.
struct Admission {
    bool anyone = false;
    std::vector<Network> from;
    // The option that names the networks, for the log: "--line-share-from".
    std::string option;
};

class TcpListener {
    struct Counts;

public:
    // A connection's place under the caps, given up when it is released or goes.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept = default;
        Slot& operator=(Slot&& other) noexcept;
        ~Slot() { Release(); }
        void Release();
        // Counted from now on under `peer`'s share (a client a trusted proxy names); false,
        // with nothing changed, when that share is full.
        bool MoveTo(const boost::asio::ip::address& peer);
        const boost::asio::ip::address& Peer() const { return m_peer; }
        // What it counts as under the cap per address: the peer, or its network.
        const boost::asio::ip::address& CountedAs() const { return m_countedAs; }

    private:
        friend class TcpListener;
        Slot(std::weak_ptr<Counts> counts, boost::asio::ip::address peer,
             boost::asio::ip::address countedAs);
        std::weak_ptr<Counts> m_counts;
        boost::asio::ip::address m_peer;
        boost::asio::ip::address m_countedAs;
    };

    using Accepted = std::function<void(boost::asio::ip::tcp::socket socket, Slot slot)>;
    // Asked at a cap to make room for a client of `peer`, by releasing a slot of its own (one
    // counted as `countedAs` when `sameAddress`, else any); true when it did, false when the
    // newcomer is refused.
    using MakeRoom =
        std::function<bool(const boost::asio::ip::address& peer,
                           const boost::asio::ip::address& countedAs, bool sameAddress)>;

    // `face` names the listener in the log ("line share").
    TcpListener(boost::asio::io_context& io, LoopClock& clock, std::string face,
                boost::asio::ip::tcp::endpoint endpoint, Admission admission, TcpLimits limits,
                Accepted accepted, MakeRoom makeRoom = {});
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Told of each connection refused here (kFull, kNotAllowed), for the monitor.
    void CountRefusals(std::function<void(Refusal reason)> count) {
        m_countRefusal = std::move(count);
    }
    // Binds and listens; throws boost::system::system_error when it cannot.
    void Start();
    // Takes no more connections.
    void Stop();
    boost::asio::ip::tcp::endpoint Endpoint() const;
    std::size_t Connections() const;

private:
    void Accept();
    void Take(boost::asio::ip::tcp::socket socket);
    bool Admitted(const boost::asio::ip::address& address) const;
    void Say(LogThrottle& throttle, const std::string& line);
    void Refused(Refusal reason) const;

    LoopClock& m_clock;
    std::string m_face;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::ip::tcp::endpoint m_endpoint;
    std::unique_ptr<Timer> m_retryTimer;
    Admission m_admission;
    TcpLimits m_limits;
    Accepted m_accepted;
    MakeRoom m_makeRoom;
    std::function<void(Refusal reason)> m_countRefusal;
    std::shared_ptr<Counts> m_counts;
    LogThrottle m_refusedLog;
    LogThrottle m_fullLog;
    LogThrottle m_acceptLog;
    bool m_stopped = false;
};

}  // namespace service
