// A hub in front of a switch in the test's hands, on a clock the test moves on, its state in a
// fresh folder: the switch is up with the routes 1, 2, 3, 4 read. The hub posts its answers to
// `io`: Settle runs them.
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "service/hub/Hub.h"
#include "service/state/StateStore.h"
#include "support/ManualClock.h"
#include "support/TempFolder.h"
#include "tests/service/FakeSwitch.h"

class HubRig {
public:
    HubRig() {
        store = std::make_unique<service::StateStore>(m_dir.Path());
        store->Load();
        NewHub(service::HubOptions{"room"});
        line.Up();
        line.Answer("S0400010203L");
    }
    ~HubRig() { hub.reset(); }
    HubRig(const HubRig&) = delete;
    HubRig& operator=(const HubRig&) = delete;

    // The hub again, with `options`, before the same line and state.
    void NewHub(const service::HubOptions& options) {
        hub.reset();
        hub = std::make_unique<service::Hub>(io, clock, options, line, *store);
    }
    // Runs the answers the hub has posted: each comes after the call that asked.
    void Settle() {
        io.restart();
        io.poll();
    }
    // The state as the next start finds it; the hub is gone.
    const service::StateStore& StoreAfterARestart() {
        hub.reset();
        store = std::make_unique<service::StateStore>(m_dir.Path());
        store->Load();
        return *store;
    }

    boost::asio::io_context io;
    ManualClock clock;
    FakeSwitch line{clock};
    std::unique_ptr<service::StateStore> store;
    std::unique_ptr<service::Hub> hub;

    const std::string& Dir() const { return m_dir.Path(); }

private:
    TempFolder m_dir{"korvexd-hub"};
};
