// The switch emulator on a pseudo-terminal with korvexd in front of it, for the end-to-end tests
// of the service.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/Eventually.h"
#include "support/Korvexd.h"
#include "support/SwitchSim.h"
#include "tests/service/HttpClient.h"

class ServiceRig {
public:
    // Starts the emulator with `simOptions` and korvexd on its link with `options`, and waits
    // until the service has read the routes.
    void Start(const std::vector<std::string>& simOptions = {},
               const std::vector<std::string>& options = {}) {
        sim = std::make_unique<SwitchSim>(simOptions);
        ASSERT_TRUE(sim->Started());
        service = std::make_unique<Korvexd>(sim->LinkPath(), options);
        ASSERT_TRUE(service->Started()) << service->Log();
        ASSERT_TRUE(WaitOnline()) << service->Log();
    }

    // A request with the token, when the service has one.
    HttpReply Api(const std::string& method, const std::string& target,
                  const std::string& body = {}, Headers headers = {}) const {
        if (!token.empty())
            headers.emplace(headers.begin(), "Authorization", "Bearer " + token);
        return Http(service->ApiPort(), method, target, body, headers);
    }

    // The service is connected and knows every route.
    bool WaitOnline() const {
        return Eventually([&] {
            const Json::Value state = Api("GET", "/api/v1/state").Json();
            if (!state["connected"].asBool())
                return false;
            for (const char* output : {"1", "2", "3", "4"}) {
                if (!state["routes"][output].isInt())
                    return false;
            }
            return true;
        });
    }

    // The commands that reached the emulator while `act` ran. A read of input 1's EDID settings
    // is sent after it and waited for: whatever `act` sent went out before it, and the service
    // sends that read of its own accord never.
    std::vector<std::string> Wire(const std::function<void()>& act) const {
        constexpr const char* kFence = "SR 05 L";
        const std::size_t before = sim->Received().size();
        act();
        const auto fences = [&](const std::vector<std::string>& received) {
            return std::count(received.begin() + static_cast<std::ptrdiff_t>(before),
                              received.end(), kFence);
        };
        const std::ptrdiff_t sentByAct = fences(sim->Received());
        const HttpReply fence = Api("GET", "/api/v1/edid/1");
        EXPECT_EQ(fence.status, 200) << fence.body << fence.error;
        std::vector<std::string> received;
        EXPECT_TRUE(Eventually([&] {
            received = sim->Received();
            return fences(received) > sentByAct && received.back() == kFence;
        }));
        if (received.size() <= before)
            return {};
        return {received.begin() + static_cast<std::ptrdiff_t>(before), received.end() - 1};
    }

    std::unique_ptr<SwitchSim> sim;
    std::unique_ptr<Korvexd> service;
    std::string token;  // korvexd's --token-file holds it
};

class ServiceTest : public testing::Test, public ServiceRig {};
