/*
 * Keeps the "Advance" page in step with the EDID record of the input that g_nCurPort selects. The
 * editing handlers write each change straight into that record, and the Show methods copy the
 * record back to the controls. Check boxes travel through m_chk and the dialog's data exchange,
 * while audio combos are read and set directly by id. Edits are not sent from here: a change of
 * input while connected sends a query, whose reply leads back to RefreshEdidPage.
 */
#include "edid/PortEdidConfig.h"
#include "protocol/ReplyActions.h"
#include "ui/ControlIds.h"
#include "ui/ControlSets.h"
#include "ui/EdidBindings.h"
#include "ui/KORVEXDlg.h"

namespace {

PortEdidConfig& CurrentRecord() {
    return g_PortCfg[g_nCurPort];
}

}  // namespace

// Editing: every click or selection goes into the current record at once.

void CKorvexDlg::OnEdidPortChange() {
    const int selected = m_cbSettingPort.GetCurSel();
    // The index goes straight into g_PortCfg, so a result outside 0..3, as with no selection,
    // keeps the previous input.
    if (selected >= 0 && selected <= 3)
        g_nCurPort = selected;
    if (g_bConnected == 1)
        QueryPortEdid();  // the reply refreshes the page
    else
        RefreshEdidPage();
}

void CKorvexDlg::OnModeDip() {
    // Only the mode is written: the record's detail fields keep their values while their controls
    // are disabled.
    CurrentRecord().nEdidMode = kEdidModeDip;
    EnableEdidDetail(false);
    m_cbCopyTv.EnableWindow(false);
}

void CKorvexDlg::OnModePcSet() {
    CurrentRecord().nEdidMode = kEdidModePc;
    EnableEdidDetail(true);
    m_cbCopyTv.EnableWindow(false);
}

void CKorvexDlg::OnModeCopyTv() {
    CurrentRecord().nEdidMode = kEdidModeCopy;
    EnableEdidDetail(false);
    m_cbCopyTv.EnableWindow(true);
}

void CKorvexDlg::OnCopyTvChange() {
    CurrentRecord().nCopyTv = m_cbCopyTv.GetCurSel();
}

void CKorvexDlg::OnDefaultSetting() {
    LoadDefaultEdid(CurrentRecord());
    // The defaults went into the record behind the controls' backs, so the page has to be loaded
    // from it again.
    RefreshEdidPage();
}

void CKorvexDlg::OnEdidCheck(int nID) {
    const EdidControlBinding* binding = FindEdidBinding(nID);
    if (binding == nullptr)
        return;
    // UpdateData moves every exchanged control at once, so all boxes are read into m_chk first,
    // yet only the clicked box's field is stored. Id 1075, for example, binds to field 62.
    UpdateData(true);
    EdidField(CurrentRecord(), binding->field) = EdidField(m_chk, binding->field);
    UpdateData(false);
}

void CKorvexDlg::OnAudioCombo(int nID) {
    const EdidControlBinding* binding = FindEdidBinding(nID);
    if (binding == nullptr)
        return;
    // One handler serves all 16 audio combos, so a local wrapper is attached to whichever id sent
    // the message.
    fw::ComboBox combo;
    combo.Attach(*this, nID);
    EdidField(CurrentRecord(), binding->field) = combo.GetCurSel();
}

// Showing the current record.

void CKorvexDlg::RefreshEdidPage() {
    ShowEdidMode();
    ShowCopyTv();
    ShowVideoChecks();
    ShowAudioSettings();
    ShowSpeakerChecks();
}

void CKorvexDlg::EnableEdidDetail(bool enable) {
    for (int id : kEdidDetailIds)
        EnableControl(id, enable);
}

void CKorvexDlg::ShowEdidMode() {
    switch (CurrentRecord().nEdidMode) {
        case kEdidModeDip:
            CheckRadioButton(idc::kModeDip, idc::kModeCopyTv, idc::kModeDip);
            EnableControl(idc::kCopyTv, false);
            EnableEdidDetail(false);
            break;
        case kEdidModeCopy:
            CheckRadioButton(idc::kModeDip, idc::kModeCopyTv, idc::kModeCopyTv);
            EnableControl(idc::kCopyTv, true);
            EnableEdidDetail(false);
            break;
        default:  // composed on the PC, and any mode the switch reports beyond the known ones
            CheckRadioButton(idc::kModeDip, idc::kModeCopyTv, idc::kModePcSet);
            EnableControl(idc::kCopyTv, false);
            EnableEdidDetail(true);
            break;
    }
}

// An index with no item in its combo (a value only the switch can report) selects nothing.
void CKorvexDlg::ShowCopyTv() {
    m_cbCopyTv.SetCurSel(CurrentRecord().nCopyTv);
}

void CKorvexDlg::ShowVideoChecks() {
    ShowCheckFields({kHeaderFlagFields});
}

void CKorvexDlg::ShowAudioSettings() {
    ShowAudioCombos();
    ShowCheckFields({kAudioFields});
}

void CKorvexDlg::ShowSpeakerChecks() {
    ShowCheckFields({kSpeakerFields});
}

void CKorvexDlg::ShowEdidChecks() {
    ShowCheckFields({kHeaderFlagFields, kSpeakerFields});
}

void CKorvexDlg::ShowAudioCombos() {
    for (const EdidControlBinding& binding : kEdidComboBindings) {
        fw::ComboBox combo;
        combo.Attach(*this, binding.controlId);
        combo.SetCurSel(EdidField(CurrentRecord(), binding.field));
    }
}

void CKorvexDlg::ShowCheckFields(std::initializer_list<EdidFieldRange> ranges) {
    // Save first, so that every control this step does not set is loaded back as it shows.
    UpdateData(true);
    // A field outside the ranges keeps the value just read from its box, so one group can be
    // refreshed without touching the others.
    for (const EdidControlBinding& binding : kEdidCheckBindings)
        for (const EdidFieldRange& range : ranges)
            if (range.Contains(binding.field))
                EdidField(m_chk, binding.field) = EdidField(CurrentRecord(), binding.field);
    UpdateData(false);
}
