// A hub in front of a switch in the test's hands, on a clock the test moves on, its state in a
// fresh folder: the switch is up with the routes 1, 2, 3, 4 read.
#pragma once

#include <memory>
#include <string>

#include "service/Hub.h"
#include "service/StateStore.h"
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
        hub = std::make_unique<service::Hub>(clock, options, line, *store);
    }
    // The state as the next start finds it; the hub is gone.
    const service::StateStore& StoreAfterARestart() {
        hub.reset();
        store = std::make_unique<service::StateStore>(m_dir.Path());
        store->Load();
        return *store;
    }

    ManualClock clock;
    FakeSwitch line;
    std::unique_ptr<service::StateStore> store;
    std::unique_ptr<service::Hub> hub;

private:
    TempFolder m_dir{"korvexd-hub"};
};
