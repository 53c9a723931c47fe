// The main dialog in this process against the emulator, for the soak tests. Message boxes may
// come from the serial monitor thread here, so they are recorded under a lock.
#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SoakSupport.h"
#include "support/DialogFixture.h"
#include "support/SwitchSim.h"

class SoakDialogTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        fw::SetMessageBoxHook([this](const fw::MessageBoxRequest& request) {
            std::lock_guard lock(m_boxMutex);
            m_boxes.push_back(request);
            return fw::kIdOk;
        });
    }

    void TearDown() override {
        DialogTest::TearDown();  // the dialog closes the port before the switch goes away
        sim.reset();
        unsetenv("KORVEX_COM1");
    }

    void StartSwitch(const std::vector<std::string>& options) {
        sim = std::make_unique<SwitchSim>(options);
        ASSERT_TRUE(sim->Started());
        setenv("KORVEX_COM1", sim->LinkPath().c_str(), 1);
    }

    void Connect() {
        Click(idc::kConnect);
        ASSERT_EQ(g_bConnected, 1) << LastBoxText();
    }

    bool StatusBecomes(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return PumpUntil([&] { return Status() == text; }, timeout);
    }

    std::vector<fw::MessageBoxRequest> Boxes() {
        std::lock_guard lock(m_boxMutex);
        return m_boxes;
    }
    std::size_t BoxCount() {
        std::lock_guard lock(m_boxMutex);
        return m_boxes.size();
    }
    std::string LastBoxText() {
        std::lock_guard lock(m_boxMutex);
        return m_boxes.empty() ? std::string() : m_boxes.back().text;
    }

    std::unique_ptr<SwitchSim> sim;

private:
    std::mutex m_boxMutex;
    std::vector<fw::MessageBoxRequest> m_boxes;
};
