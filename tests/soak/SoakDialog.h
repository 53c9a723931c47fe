// The main dialog in this process against the emulator, for the soak tests.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "SoakSupport.h"
#include "support/DialogFixture.h"
#include "support/SwitchSim.h"

class SoakDialogTest : public ThreadedDialogTest {
protected:
    void TearDown() override {
        ThreadedDialogTest::TearDown();  // the dialog closes the port before the switch goes away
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

    std::unique_ptr<SwitchSim> sim;
};
