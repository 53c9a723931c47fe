// A hub in front of a switch in the test's hands, its state in a fresh folder: the switch is up
// with the routes 1, 2, 3, 4 read.
#pragma once

#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "service/Hub.h"
#include "service/StateStore.h"
#include "tests/service/FakeSwitch.h"

class HubRig {
public:
    HubRig() {
        char pattern[] = "/tmp/korvexd-hubrig-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            m_dir = pattern;
        store = std::make_unique<service::StateStore>(m_dir);
        store->Load();
        hub = std::make_unique<service::Hub>(io, service::HubOptions{"room"}, line, *store);
        line.Up();
        line.Answer("S0400010203L");
    }
    ~HubRig() {
        hub.reset();
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }
    HubRig(const HubRig&) = delete;
    HubRig& operator=(const HubRig&) = delete;

    boost::asio::io_context io;
    FakeSwitch line;
    std::unique_ptr<service::StateStore> store;
    std::unique_ptr<service::Hub> hub;

    const std::string& Dir() const { return m_dir; }

private:
    std::string m_dir;
};
