// The connections of one TCP face, as the face holds them: each adds itself while it lives.
// A client is any class with Open(), Peer(), Close() and Detach() (it lets go of its face).
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <optional>
#include <set>

namespace service {

template <class Client>
class FaceClients {
public:
    using Clock = std::chrono::steady_clock;

    void Add(Client* client) { m_clients.insert(client); }
    void Remove(Client* client) { m_clients.erase(client); }

    // Calls `each` for every client, also when `each` ends some of them: those are skipped.
    template <class Each>
    void ForEach(Each each) {
        const std::set<Client*> clients = m_clients;
        for (Client* client : clients) {
            if (m_clients.contains(client))
                each(*client);
        }
    }

    void CloseAll() {
        for (Client* client : m_clients)
            client->Close();
    }
    // The face goes first: each client is closed and lets go of it.
    void CloseAndDetachAll() {
        while (!m_clients.empty()) {
            Client* client = *m_clients.begin();
            client->Close();
            client->Detach();
        }
    }

    // The open client quiet the longest, and at least since `before`, of `peer` only when
    // `sameAddress`: the one to close to make room at a cap. nullptr when there is none.
    // `quietSince(client)` is when it last said something, or nullopt while it may not be closed.
    template <class QuietSince>
    Client* Quietest(const boost::asio::ip::address& peer, bool sameAddress,
                     Clock::time_point before, QuietSince quietSince) const {
        Client* quietest = nullptr;
        for (Client* client : m_clients) {
            const std::optional<Clock::time_point> quiet = quietSince(*client);
            if (client->Open() && quiet && *quiet <= before &&
                (!sameAddress || client->Peer() == peer)) {
                quietest = client;
                before = *quiet;
            }
        }
        return quietest;
    }

private:
    std::set<Client*> m_clients;
};

}  // namespace service
