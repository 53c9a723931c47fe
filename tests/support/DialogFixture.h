// A main dialog, created offscreen, over freshly zeroed process-wide state; message boxes are
// recorded instead of shown (under a lock, with ThreadedDialogTest, where the serial monitor
// thread raises them).
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QTabWidget>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "edid/PortEdidConfig.h"
#include "framework/MessageBox.h"
#include "protocol/ReplyActions.h"
#include "protocol/ReplyDecoder.h"
#include "serial/SerialPort.h"
#include "ui/ControlIds.h"
#include "ui/KORVEXDlg.h"

inline void ResetProcessState() {
    ClearReplyBuffer();
    g_nRxCount = 0;
    g_bRxHalf = 0;
    g_nRxState = RX_IDLE;
    for (std::int32_t& route : g_nRoute)
        route = 0;
    g_bConnected = 0;
    for (PortEdidConfig& record : g_PortCfg)
        record = PortEdidConfig{};
    g_nCurPort = 0;
}

class DialogTest : public testing::Test {
protected:
    void SetUp() override {
        ResetProcessState();
        m_previousHook = fw::SetMessageBoxHook([this](const fw::MessageBoxRequest& request) {
            boxes.push_back(request);
            return fw::kIdOk;
        });
        dlg = std::make_unique<CKorvexDlg>();
        ASSERT_TRUE(dlg->Create());
    }

    void TearDown() override {
        dlg.reset();
        fw::SetMessageBoxHook(m_previousHook);
    }

    // Delivers text as the serial port does: one received-character message per byte.
    void Receive(std::string_view text) {
        for (unsigned char ch : text)
            dlg->SendMessage(WM_PORT_RXCHAR, ch, 1);
    }

    // A user's click or selection, through the widget.
    void Click(int id) {
        auto* button = qobject_cast<QAbstractButton*>(dlg->Control(id));
        ASSERT_NE(button, nullptr) << id;
        button->click();
    }
    void Select(int comboId, int index) {
        auto* combo = qobject_cast<QComboBox*>(dlg->Control(comboId));
        ASSERT_NE(combo, nullptr) << comboId;
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    void SelectTab(int index) {
        auto* tabs = qobject_cast<QTabWidget*>(dlg->Control(idc::kTab));
        ASSERT_NE(tabs, nullptr);
        tabs->setCurrentIndex(index);
    }

    std::string Text(int id) const { return dlg->ControlText(id); }
    std::string Status() const { return Text(idc::kStatus); }

    std::unique_ptr<CKorvexDlg> dlg;
    std::vector<fw::MessageBoxRequest> boxes;

private:
    fw::MessageBoxHook m_previousHook;
};

// For tests whose port really loses its device: the error box then comes from the serial
// monitor thread, so boxes are recorded under a lock and read through these accessors.
class ThreadedDialogTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        fw::SetMessageBoxHook([this](const fw::MessageBoxRequest& request) {
            std::lock_guard lock(m_boxMutex);
            m_boxes.push_back(request);
            return fw::kIdOk;
        });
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

private:
    std::mutex m_boxMutex;
    std::vector<fw::MessageBoxRequest> m_boxes;
};
