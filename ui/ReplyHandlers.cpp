/*
 * Feeds received characters to the reply decoder one at a time and, once it reports a complete
 * reply, applies it and updates the window to match. ApplyReply runs first because the labels and
 * the EDID page are drawn from the stored state; the buffer is cleared last.
 */
#include "edid/PortEdidConfig.h"
#include "protocol/ReplyActions.h"
#include "protocol/ReplyDecoder.h"
#include "ui/ControlIds.h"
#include "ui/KORVEXDlg.h"

fw::LResult CKorvexDlg::OnSerialChar(fw::WParam ch, fw::LParam /*port*/) {
    if (DecodeReplyChar(static_cast<unsigned char>(ch))) {
        DispatchReply();
        EndReply();
    }
    return 0;
}

void CKorvexDlg::DispatchReply() {
    const ReplyEffect effect = ApplyReply();
    switch (effect.kind) {
        case ReplyKind::RouteOne:
            UpdateRouteLabel(effect.index);
            break;
        case ReplyKind::RouteAll:
            for (int output = 0; output < 4; ++output)
                UpdateRouteLabel(output);
            ShowStatus("Load all ports success!");
            break;
        case ReplyKind::EdidSettings:
            RefreshEdidPage();
            ShowStatus("Load current port EDID config success!");
            break;
        case ReplyKind::AckDone:
            EndWait();
            ShowStatus("Set success!");
            break;
        case ReplyKind::Refused:
        case ReplyKind::None:
            break;
    }
    ClearReplyBuffer();
}

void CKorvexDlg::UpdateRouteLabel(int output) {
    // The label ids are consecutive, so the output number is an offset: output 0 is control 1189
    // and output 3 is 1192.
    SetControlText(idc::kRouteLabelFirst + output, RouteLabelText(g_nRoute[output]));
}
