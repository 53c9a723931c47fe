// The main dialog: the hub that owns the serial port and handles every notification.
#pragma once

#include <QIcon>
#include <array>
#include <initializer_list>
#include <span>
#include <string>

#include "edid/PortEdidConfig.h"
#include "framework/Controls.h"
#include "framework/Dialog.h"
#include "framework/Font.h"
#include "framework/MessageMap.h"
#include "protocol/Reply.h"
#include "serial/SerialPort.h"
#include "ui/WindowPortOwner.h"

class CKorvexDlg : public fw::Dialog {
public:
    // The reply timer: id and period.
    static constexpr unsigned kReplyTimerId = 1;
    static constexpr int kReplyTimeoutMs = ::kReplyTimeoutMs;

    explicit CKorvexDlg(fw::Window* pParent = nullptr);
    ~CKorvexDlg() override;

    // Start-up, data exchange and window-level handlers.
    bool OnInitDialog() override;
    void DoDataExchange(fw::DataExchange& dx) override;
    fw::LResult WindowProc(fw::Message message, fw::WParam wParam, fw::LParam lParam) override;
    void OnSysCommand(unsigned nID, fw::LParam lParam);
    void OnPaint();
    fw::LResult OnQueryDragIcon(fw::WParam wParam, fw::LParam lParam);
    void OnSize(unsigned nType, int cx, int cy);
    // The "Advance" page's start-up, run when its controls are first needed.
    void OnLaterControlsBuilt() override;

    // Pages.
    void ShowGeneralPage(bool bShow);
    void ShowAdvancePage(bool bShow);
    void OnSelchangeTab();

    // Status line and reply timer.
    void ShowStatus(const char* text);
    void BeginWait();
    void EndWait();

    // Received characters and replies.
    fw::LResult OnSerialChar(fw::WParam ch, fw::LParam port);
    void DispatchReply();
    void UpdateRouteLabel(int output);

    // Routing.
    void SendRoute(int output, int input);
    void SelectInput(int output, int input);
    void OnRouteButton(int nID);
    void QueryAllRoutes();

    // Connection.
    void OnConnect();
    void ToggleConnection();
    // Each port list item's tooltip: the device it stands for.
    void ShowPortDevices();

    // EDID commands.
    void QueryPortEdid();
    void ApplyPortEdid();

    // "Advance" page: editing handlers.
    void OnEdidPortChange();
    void OnModeDip();
    void OnModePcSet();
    void OnModeCopyTv();
    void OnCopyTvChange();
    void OnDefaultSetting();
    void OnEdidCheck(int nID);
    void OnAudioCombo(int nID);

    // "Advance" page: refresh and enabling.
    void RefreshEdidPage();
    void EnableEdidDetail(bool enable);
    void ShowEdidMode();
    void ShowCopyTv();
    void ShowVideoChecks();
    void ShowAudioSettings();
    void ShowSpeakerChecks();
    void ShowEdidChecks();
    void ShowAudioCombos();

    // Control objects.
    fw::TabCtrl m_tabPages;
    fw::Button m_btnConnect;
    fw::ComboBox m_cbComPort;
    fw::ComboBox m_cbSettingPort;
    fw::ComboBox m_cbCopyTv;
    std::array<fw::ComboBox, 8> m_cbAudioCode;
    std::array<fw::ComboBox, 8> m_cbAudioChannel;

    // Values exchanged with controls.
    std::string m_strCopyTv;
    // The state variables of the 84 check boxes of the "Advance" page, each named after the
    // record field its box edits (the other fields of this record are unused).
    PortEdidConfig m_chk{};
    std::string m_strStatus;

    // Declared before the port, which reports to it until the port's destruction has ended.
    WindowPortOwner m_PortOwner{this};
    CSerialPort m_SerialPort;
    QIcon m_hIcon;

protected:
    bool OnDispatch(fw::Message message, fw::WParam wParam, fw::LParam lParam,
                    fw::LResult& result) override;

private:
    // Sets the check boxes whose fields lie in the ranges from the current record.
    void ShowCheckFields(std::initializer_list<EdidFieldRange> ranges);

    fw::Font m_fontTab;
    fw::Font m_fontRoute;
};

// The message map of the main dialog.
std::span<const fw::MessageMapEntry<CKorvexDlg>> KorvexMessageMap();

// Where a minimised window's icon is drawn: centred, each coordinate truncated toward zero.
struct IconOrigin {
    int x;
    int y;
};
IconOrigin CentredIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight);
