/*
 * Builds the main window, routes its messages and sets up its two pages. Messages reach
 * OnDispatch, which looks them up in a map made of fixed entries plus id ranges derived from the
 * EDID binding tables. OnInitDialog prepares the "General" page and the tabs, while
 * OnLaterControlsBuilt fills the "Advance" page once its controls exist. DoDataExchange ties
 * control objects to their ids and carries check boxes and texts between members and controls,
 * which the EDID handlers rely on through UpdateData.
 */
#include "ui/KORVEXDlg.h"

#include <iterator>
#include <string>
#include <vector>

#include "edid/EdidCaptions.h"
#include "framework/Menu.h"
#include "framework/PaintDC.h"
#include "framework/Resources.h"
#include "protocol/ReplyActions.h"
#include "serial/PortNames.h"
#include "ui/AboutDlg.h"
#include "ui/ControlIds.h"
#include "ui/ControlSets.h"
#include "ui/EdidBindings.h"
#include "ui/Templates.h"

namespace {

using Entry = fw::MessageMapEntry<CKorvexDlg>;

constexpr Entry Command(int first, int last, Entry::Plain handler) {
    return {fw::kMsgCommand, fw::kBnClicked, first, last, handler};
}
constexpr Entry CommandWithId(unsigned code, int first, int last, Entry::WithId handler) {
    return {fw::kMsgCommand, code, first, last, handler};
}
constexpr Entry SelChange(int id, Entry::Plain handler) {
    return {fw::kMsgCommand, fw::kCbnSelChange, id, id, handler};
}

const Entry kFixedEntries[] = {
    {fw::kMsgSysCommand, 0, 0, 0, &CKorvexDlg::OnSysCommand},
    {fw::kMsgPaint, 0, 0, 0, &CKorvexDlg::OnPaint},
    {fw::kMsgQueryDragIcon, 0, 0, 0, &CKorvexDlg::OnQueryDragIcon},
    {fw::kMsgSize, 0, 0, 0, &CKorvexDlg::OnSize},
    {WM_PORT_RXCHAR, 0, 0, 0, &CKorvexDlg::OnSerialChar},
    {fw::kMsgNotify, fw::kTcnSelChange, idc::kTab, idc::kTab, &CKorvexDlg::OnSelchangeTab},
    Command(idc::kConnect, idc::kConnect, &CKorvexDlg::OnConnect),
    Command(idc::kGetAllRoutes, idc::kGetAllRoutes, &CKorvexDlg::QueryAllRoutes),
    CommandWithId(fw::kBnClicked, idc::kRouteButtonFirst, idc::kRouteButtonLast,
                  &CKorvexDlg::OnRouteButton),
    Command(idc::kEdidStatus, idc::kEdidStatus, &CKorvexDlg::QueryPortEdid),
    Command(idc::kApply, idc::kApply, &CKorvexDlg::ApplyPortEdid),
    Command(idc::kDefaultSetting, idc::kDefaultSetting, &CKorvexDlg::OnDefaultSetting),
    Command(idc::kModeDip, idc::kModeDip, &CKorvexDlg::OnModeDip),
    Command(idc::kModePcSet, idc::kModePcSet, &CKorvexDlg::OnModePcSet),
    Command(idc::kModeCopyTv, idc::kModeCopyTv, &CKorvexDlg::OnModeCopyTv),
    SelChange(idc::kSettingPort, &CKorvexDlg::OnEdidPortChange),
    SelChange(idc::kCopyTv, &CKorvexDlg::OnCopyTvChange),
};

// The fixed entries, then the 84 check boxes and the 16 audio combos of the "Advance" page in
// the id ranges their binding tables give.
std::vector<Entry> BuildMessageMap() {
    std::vector<Entry> map(std::begin(kFixedEntries), std::end(kFixedEntries));
    // Gaps in the ids split the check boxes into five entries: 1014..1028, 1031..1035, 1057..1063,
    // 1066 and 1075..1130. OnEdidCheck receives the id and looks up the field itself.
    for (const ControlIdRun& run : ControlIdRuns(kEdidCheckBindings))
        map.push_back(CommandWithId(fw::kBnClicked, run.first, run.last, &CKorvexDlg::OnEdidCheck));
    for (const ControlIdRun& run : ControlIdRuns(kEdidComboBindings))
        map.push_back(
            CommandWithId(fw::kCbnSelChange, run.first, run.last, &CKorvexDlg::OnAudioCombo));
    return map;
}

// A logical font of the dialog: bold, swiss family, default pitch, face "宋体".
fw::FontSpec DialogFont(int height, bool italic) {
    fw::FontSpec font;
    font.height = height;
    font.weight = 700;
    font.italic = italic;
    font.pitchAndFamily = 0x20;
    font.face = "宋体";
    return font;
}

}  // namespace

// The map is built on the first call and kept until the program ends, so the returned span stays
// valid between calls.
std::span<const fw::MessageMapEntry<CKorvexDlg>> KorvexMessageMap() {
    static const std::vector<Entry> map = BuildMessageMap();
    return map;
}

// Adding 1 before halving rounds an odd gap up: a client width of 99 and an icon width of 32 give
// 68 / 2 = 34. A client width of 20 gives -11 / 2 = -5, a start left of the client area.
IconOrigin CentredIconOrigin(int clientWidth, int clientHeight, int iconWidth, int iconHeight) {
    return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

CKorvexDlg::CKorvexDlg(fw::Window* pParent)
    : fw::Dialog(MainDialogTemplate(), pParent), m_hIcon(fw::LoadIcon(IDR_MAINFRAME)) {
    // The window opens on "General": the other page, four fifths of the controls, is built
    // when it is first needed.
    BuildLater(kAdvancePageIds);
}

CKorvexDlg::~CKorvexDlg() = default;

bool CKorvexDlg::OnDispatch(fw::Message message, fw::WParam wParam, fw::LParam lParam,
                            fw::LResult& result) {
    return fw::DispatchMessage(KorvexMessageMap(), *this, message, wParam, lParam, result);
}

void CKorvexDlg::DoDataExchange(fw::DataExchange& dx) {
    fw::ExchangeControl(dx, idc::kTab, m_tabPages);
    fw::ExchangeControl(dx, idc::kConnect, m_btnConnect);
    fw::ExchangeControl(dx, idc::kComPort, m_cbComPort);
    fw::ExchangeControl(dx, idc::kSettingPort, m_cbSettingPort);
    fw::ExchangeControl(dx, idc::kCopyTv, m_cbCopyTv);
    for (int n = 0; n < kAudioSlots; ++n) {
        fw::ExchangeControl(dx, idc::kAudioFormatCombos[n], m_cbAudioCode[n]);
        fw::ExchangeControl(dx, idc::kAudioChannelCombos[n], m_cbAudioChannel[n]);
    }

    fw::ExchangeComboText(dx, idc::kCopyTv, m_strCopyTv);
    // m_chk has the layout of a record, so the field index that finds a value in the record also
    // finds the box's variable here.
    for (const EdidControlBinding& binding : kEdidCheckBindings)
        fw::ExchangeCheck(dx, binding.controlId, EdidField(m_chk, binding.field));
    fw::ExchangeText(dx, idc::kStatus, m_strStatus);
}

bool CKorvexDlg::OnInitDialog() {
    fw::Dialog::OnInitDialog();

    if (fw::Menu* pSysMenu = GetSystemMenu()) {
        const std::string strAboutMenu = fw::LoadString(IDS_ABOUTBOX);
        if (!strAboutMenu.empty()) {
            pSysMenu->AppendSeparator();
            pSysMenu->AppendItem(IDM_ABOUTBOX, strAboutMenu);
        }
    }

    SetIcon(m_hIcon, true);
    SetIcon(m_hIcon, false);

    // The order matters: ToggleConnection takes the port number as the selected index plus 1, so
    // COM1 has to be item 0.
    for (unsigned port = 1; port <= serial::kComPortCount; ++port)
        m_cbComPort.AddString("COM" + std::to_string(port));
    m_cbComPort.SetCurSel(0);
    // Needs the filled list, because it asks for as many descriptions as the combo has items.
    ShowPortDevices();

    // The "Advance" page's check boxes hold what their members hold until they are built.
    ShowEdidChecks();

    m_tabPages.ResizePixels(1300, 800);

    m_fontTab.Create(DialogFont(26, true));
    m_tabPages.SetFont(m_fontTab);
    m_fontRoute.Create(DialogFont(46, false));
    for (int id = idc::kRouteLabelFirst; id <= idc::kRouteLabelLast; ++id)
        SetControlFont(id, m_fontRoute);

    for (int output = 0; output < 4; ++output)
        UpdateRouteLabel(output);

    // OnSelchangeTab and OnLaterControlsBuilt rely on these positions: 0 for "General", 1 for
    // "Advance".
    m_tabPages.InsertItem(0, "General");
    m_tabPages.InsertItem(1, "Advance");
    m_tabPages.SetCurSel(0);

    ShowGeneralPage(true);
    ShowAdvancePage(false);

    ShowStatus("Uart Disconnect!");
    return true;
}

// Each combo gets its items before its selection is set, since an index with no item selects
// nothing.
void CKorvexDlg::OnLaterControlsBuilt() {
    for (int input = 1; input <= 4; ++input)
        m_cbSettingPort.AddString("Input " + std::to_string(input));
    m_cbSettingPort.SetCurSel(0);

    ShowEdidMode();

    for (int tv = 1; tv <= 4; ++tv)
        m_cbCopyTv.AddString("TV " + std::to_string(tv));
    ShowCopyTv();

    for (fw::ComboBox& combo : m_cbAudioCode)
        for (const char* name : kAudioFormatNames)
            combo.AddString(name);
    // The selected index is the stored value, so the text is one higher: a field value of 1 shows
    // "2".
    for (fw::ComboBox& combo : m_cbAudioChannel)
        for (int channels = 1; channels <= 8; ++channels)
            combo.AddString(std::to_string(channels));
    ShowAudioCombos();

    // The controls now exist, but they may be visible only if their tab is the current one.
    ShowAdvancePage(m_tabPages.GetCurSel() == 1);
}

void CKorvexDlg::OnSysCommand(unsigned nID, fw::LParam lParam) {
    // The system may use the low four bits of a system command for itself, so they are masked off:
    // 0x12 also counts as 0x10.
    if ((nID & 0xFFF0u) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        fw::Dialog::DefWindowProc(fw::kMsgSysCommand, nID, lParam);
    }
}

void CKorvexDlg::OnPaint() {
    // Only a minimised window is drawn by hand; otherwise the default handler paints and nothing
    // below runs.
    if (!IsIconic()) {
        fw::Dialog::DefWindowProc(fw::kMsgPaint, 0, 0);
        return;
    }
    fw::PaintDC dc(*this);
    dc.EraseIconBackground();
    const fw::IconSize icon = fw::SystemIconSize();
    const fw::Rect rect = ClientRect();
    const IconOrigin origin = CentredIconOrigin(rect.Width(), rect.Height(), icon.cx, icon.cy);
    dc.DrawIcon(origin.x, origin.y, m_hIcon);
}

fw::LResult CKorvexDlg::OnQueryDragIcon(fw::WParam, fw::LParam) {
    // The result is the address of the member, not a copy, so it is good only while the dialog
    // exists and has to be read as a QIcon pointer.
    return reinterpret_cast<fw::LResult>(&m_hIcon);
}

// The default handler takes both sizes in one value, width in the low 16 bits and height above it:
// 640 by 480 packs as 0x01E00280.
void CKorvexDlg::OnSize(unsigned nType, int cx, int cy) {
    fw::Dialog::DefWindowProc(fw::kMsgSize, nType,
                              static_cast<fw::LParam>((cy & 0xFFFF) << 16 | (cx & 0xFFFF)));
}
