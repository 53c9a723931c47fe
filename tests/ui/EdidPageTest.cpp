// The "Advance" page: every control edits exactly its field of the current input's record, the
// page shows the current record, and the EDID mode decides what can be edited.
#include <map>

#include "support/DialogFixture.h"
#include "ui/ControlSets.h"
#include "ui/Templates.h"

namespace {

// What each check box edits, by its caption; the rate boxes follow from their descriptor.
const std::map<std::string, int> kFieldByCaption = {
    {"4K2K", 2},       {"640*480", 3},    {"720P", 4},       {"800*600", 5},    {"1024*768", 6},
    {"1080I", 7},      {"1080P", 8},      {"1080P_24Hz", 9}, {"1280*1024", 10}, {"1440*900", 11},
    {"1680*1050", 12}, {"1920*1200", 13}, {"30Bit", 14},     {"36Bit", 15},     {"3D Enable", 16},
    {"480/576I", 17},  {"480/576P", 18},  {"48Bit", 19},     {"YCBCR444", 20},  {"YCBCR422", 21},
    {"DVI", 22},       {"FC", 95},        {"FLC/FRC", 96},   {"LFE", 97},       {"FL/FR", 98},
    {"RC", 99},        {"RL/RR", 100},    {"RLC/RRC", 101},
};

// The field of a sample-rate box: descriptor by the "Audio n" group box that holds it.
int RateField(const std::string& caption, int slot) {
    // The comparison is by exact caption text, and the seven rates lead to seven different field
    // functions. A caption that is none of them gives -1.
    if (caption == "32")
        return Rate32kField(slot);
    if (caption == "44.1")
        return Rate44kField(slot);
    if (caption == "48")
        return Rate48kField(slot);
    if (caption == "88.2")
        return Rate88kField(slot);
    if (caption == "96")
        return Rate96kField(slot);
    if (caption == "175.4")
        return Rate176kField(slot);
    if (caption == "192")
        return Rate192kField(slot);
    return -1;
}

// The template has no parent links between a group box and its check boxes, so the slot comes from
// geometry. Ids 1153 to 1160 are slots 1 to 8, for example 1157 gives 5; 0 means that no such
// group holds the box.
int SlotHolding(const fw::ControlSpec& box) {
    for (const fw::ControlSpec& group : MainDialogTemplate().controls) {
        if (group.id < 1153 || group.id > 1160)
            continue;
        // Only the top left corner of the box is tested. The right and bottom edges are exclusive,
        // so a box that starts where one group ends is not counted as inside it.
        if (box.x >= group.x && box.x < group.x + group.cx && box.y >= group.y &&
            box.y < group.y + group.cy)
            return group.id - 1152;
    }
    return 0;
}

struct CheckBox {
    int id;
    int field;
};

// The list comes from the template itself, in its order, so a check box added there joins the
// tests that walk it. The caption map is asked first; a caption missing from it is taken for a
// rate.
std::vector<CheckBox> PageCheckBoxes() {
    std::vector<CheckBox> boxes;
    for (const fw::ControlSpec& row : MainDialogTemplate().controls) {
        if (row.kind != fw::ControlKind::CheckBox)
            continue;
        const std::string caption = row.text;
        const auto named = kFieldByCaption.find(caption);
        boxes.push_back({row.id, named != kFieldByCaption.end()
                                     ? named->second
                                     : RateField(caption, SlotHolding(row))});
    }
    return boxes;
}

// An audio combo of descriptor slot + 1 and the record's field that it shows.
struct AudioCombo {
    int id;
    bool format;  // else the channels
    int slot;

    // Returns a reference into the record passed in, so a test can write the field as well as read
    // it.
    std::int32_t& Field(PortEdidConfig& record) const {
        return format ? record.nAudioFormat[slot] : record.nAudioChannels[slot];
    }
};

std::vector<AudioCombo> PageAudioCombos() {
    std::vector<AudioCombo> combos;
    for (int slot = 0; slot < 8; ++slot) {
        combos.push_back({idc::kAudioFormatCombos[slot], true, slot});
        combos.push_back({idc::kAudioChannelCombos[slot], false, slot});
    }
    return combos;
}

class EdidPageTest : public DialogTest {
protected:
    // The base class must set up the dialog first. Showing tab 1 then brings up the page under
    // test, whose controls are not built until they are needed.
    void SetUp() override {
        DialogTest::SetUp();
        SelectTab(1);
    }
    void ShowInput(int input) { Select(idc::kSettingPort, input); }
};

TEST_F(EdidPageTest, EachCheckBoxEditsExactlyItsFieldOfTheCurrentRecord) {
    ShowInput(2);
    // The detail boxes are enabled in this mode only, so it has to be chosen before the first
    // click.
    Click(idc::kModePcSet);
    const std::vector<CheckBox> boxes = PageCheckBoxes();
    // 28 captions from the map plus 7 rates for each of 8 descriptors: 28 + 56 = 84.
    ASSERT_EQ(boxes.size(), 84u);
    for (const CheckBox& box : boxes) {
        // A caption that neither lookup knows has field -1 and stops the test here, before that
        // number is used to reach into a record.
        ASSERT_GE(box.field, 2) << box.id;
        // The first click has to set the box and the second to clear it, so each box must start
        // cleared. The pair leaves the record as it was for the next box.
        for (int value : {1, 0}) {
            // All four records are copied before the click and one field is changed in the copy.
            // Comparing whole records then catches a click that also touches another field or
            // another input.
            PortEdidConfig expected[4];
            std::copy(std::begin(g_PortCfg), std::end(g_PortCfg), expected);
            EdidField(expected[2], box.field) = value;
            Click(box.id);
            for (int input = 0; input < 4; ++input)
                EXPECT_EQ(g_PortCfg[input], expected[input])
                    << "box " << box.id << " input " << input;
            EXPECT_EQ(dlg->CheckState(box.id), value) << box.id;
        }
    }
}

TEST_F(EdidPageTest, ReversedRateArraysFollowTheDescriptor) {
    Click(idc::kModePcSet);
    Click(1075);  // "32" of descriptor 1
    Click(1124);  // "32" of descriptor 8
    Click(1080);  // "175.4" of descriptor 1
    // The rate fields run against the descriptor numbers: "32" of descriptor 1 is field 62 and of
    // descriptor 8 is field 55, so the field is 63 minus the slot. For "175.4" descriptor 1
    // likewise has the highest number, 39.
    EXPECT_EQ(EdidField(g_PortCfg[0], 62), 1);
    EXPECT_EQ(EdidField(g_PortCfg[0], 55), 1);
    EXPECT_EQ(EdidField(g_PortCfg[0], 39), 1);
}

TEST_F(EdidPageTest, AudioCombosStoreTheSelectedIndex) {
    struct Case {
        int combo;
        int index;
        int field;
    };
    Click(idc::kModePcSet);
    // Combo 1045 comes twice, first with 14 and last with 0, so going back to the first item has
    // to overwrite a stored value.
    const Case cases[] = {
        {1045, 14, 27},                 // "WMA Pro" in descriptor 5's format
        {1029, 7, 31},                  // "8" channels in descriptor 1
        {1054, 1, 30},                  // "PCM" in descriptor 8
        {1055, 5, 38},  {1045, 0, 27},  // back to "No Used"
    };
    for (const Case& c : cases) {
        // Taken afresh for each case, because the earlier selections stay in the record.
        PortEdidConfig expected = g_PortCfg[0];
        EdidField(expected, c.field) = c.index;
        Select(c.combo, c.index);
        EXPECT_EQ(g_PortCfg[0], expected) << c.combo;
    }
    // Format and channels get different values, 3 and 4, so a combo wired to the other array would
    // show.
    for (int n = 0; n < 8; ++n) {
        Select(idc::kAudioFormatCombos[n], 3);
        Select(idc::kAudioChannelCombos[n], 4);
        EXPECT_EQ(g_PortCfg[0].nAudioFormat[n], 3);
        EXPECT_EQ(g_PortCfg[0].nAudioChannels[n], 4);
    }
}

TEST_F(EdidPageTest, ModeRadiosSetTheModeAndTheEnabling) {
    struct Case {
        int radio;
        int mode;
        bool detail;
        bool copyTv;
    };
    // A value other than zero, so a radio button that reset the TV choice along with the mode
    // would be noticed.
    g_PortCfg[0].nCopyTv = 3;
    // PC Set comes twice in a row: clicking the radio button that is already chosen must leave
    // mode and enabling as they are.
    for (const Case c :
         {Case{idc::kModeCopyTv, 1, false, true}, Case{idc::kModePcSet, 2, true, false},
          Case{idc::kModePcSet, 2, true, false}, Case{idc::kModeDip, 0, false, false}}) {
        Click(c.radio);
        EXPECT_EQ(g_PortCfg[0].nEdidMode, c.mode);
        EXPECT_EQ(g_PortCfg[0].nCopyTv, 3);
        EXPECT_EQ(dlg->IsControlEnabled(idc::kCopyTv), c.copyTv) << c.radio;
        for (int id : kEdidDetailIds)
            EXPECT_EQ(dlg->IsControlEnabled(id), c.detail) << c.radio << " " << id;
        // These stay enabled in each mode; without the radio buttons, for one, the operator could
        // not leave a mode again.
        for (int id : {idc::kSettingPort, idc::kModeDip, idc::kModePcSet, idc::kModeCopyTv,
                       idc::kApply, idc::kEdidStatus})
            EXPECT_TRUE(dlg->IsControlEnabled(id)) << id;
    }
}

TEST_F(EdidPageTest, CopyTvSelectionStoresItsIndexOnly) {
    // The TV combo is enabled in this mode only, and the selection below must leave the mode at 1.
    Click(idc::kModeCopyTv);
    Select(idc::kCopyTv, 2);
    EXPECT_EQ(g_PortCfg[0].nCopyTv, 2);
    EXPECT_EQ(g_PortCfg[0].nEdidMode, 1);
}

TEST_F(EdidPageTest, RefreshShowsValuesNoControlOffers) {
    // Mode 7 has no radio button of its own. The page treats it as PC Set, with the detail
    // controls enabled and the TV combo disabled.
    g_PortCfg[0].nEdidMode = 7;
    g_PortCfg[0].nCopyTv = 2;
    g_PortCfg[0].nAudioFormat[0] = 15;
    dlg->RefreshEdidPage();
    EXPECT_EQ(dlg->CheckState(idc::kModePcSet), 1);
    EXPECT_EQ(dlg->CheckState(idc::kModeDip), 0);
    EXPECT_TRUE(dlg->IsControlEnabled(1021));
    EXPECT_FALSE(dlg->IsControlEnabled(idc::kCopyTv));
    EXPECT_EQ(Text(idc::kCopyTv), "TV 3");  // shown although disabled
    // Format 15 matches no item, so the combo shows no selection. The two checks below make sure
    // that the refresh does not write what it shows back into the record.
    EXPECT_EQ(dlg->m_cbAudioCode[0].GetCurSel(), -1);
    EXPECT_EQ(g_PortCfg[0].nEdidMode, 7);
    EXPECT_EQ(g_PortCfg[0].nAudioFormat[0], 15);
}

TEST_F(EdidPageTest, RefreshShowsEachFieldInItsOwnControl) {
    ShowInput(2);
    // One field at a time, set and cleared again: a control that the refresh skips keeps what it
    // showed, and one written from another field shows that field.
    const std::vector<CheckBox> boxes = PageCheckBoxes();
    ASSERT_EQ(boxes.size(), 84u);
    for (const CheckBox& box : boxes) {
        for (int value : {1, 0}) {
            // Written straight into the record, so only the refresh can bring the value to the
            // page; no click handler takes part.
            EdidField(g_PortCfg[2], box.field) = value;
            dlg->RefreshEdidPage();
            for (const CheckBox& shown : boxes)
                EXPECT_EQ(dlg->CheckState(shown.id), shown.id == box.id ? value : 0)
                    << "field " << box.field << " box " << shown.id;
        }
    }
    const std::vector<AudioCombo> combos = PageAudioCombos();
    for (const AudioCombo& combo : combos) {
        // 5 differs from the 0 that the other fifteen combos must go on showing, and the second
        // round proves that the refresh also takes a selection back.
        for (int value : {5, 0}) {
            combo.Field(g_PortCfg[2]) = value;
            dlg->RefreshEdidPage();
            for (const AudioCombo& shown : combos) {
                const auto* control = qobject_cast<QComboBox*>(dlg->Control(shown.id));
                ASSERT_NE(control, nullptr) << shown.id;
                EXPECT_EQ(control->currentIndex(), shown.id == combo.id ? value : 0)
                    << "combo " << combo.id << " shown in " << shown.id;
            }
        }
    }
}

TEST_F(EdidPageTest, RefreshIsIdempotentAndLeavesTheStatusAlone) {
    g_PortCfg[0] = {};
    g_PortCfg[0].nEdidMode = 2;
    g_PortCfg[0].bDvi = 1;
    // The rate arrays are stored in reverse, so index 0 belongs to descriptor 8 and box 1128. The
    // channel array is not, so index 3 below is descriptor 4.
    g_PortCfg[0].bRate96k[0] = 1;  // 96 kHz of descriptor 8
    g_PortCfg[0].nAudioChannels[3] = 6;
    dlg->ShowStatus("Set success!");
    const PortEdidConfig before[4] = {g_PortCfg[0], g_PortCfg[1], g_PortCfg[2], g_PortCfg[3]};
    // The second round would expose a refresh that toggles boxes or depends on what the page
    // already shows.
    for (int round = 1; round <= 2; ++round) {
        dlg->RefreshEdidPage();
        // Compared with the copy, not the live record, so a refresh that changed the record could
        // not hide its own error.
        for (const CheckBox& box : PageCheckBoxes())
            EXPECT_EQ(dlg->CheckState(box.id), EdidField(before[0], box.field))
                << "refresh " << round << " box " << box.id;
        EXPECT_EQ(dlg->CheckState(idc::kDvi), 1);
        EXPECT_EQ(dlg->CheckState(1128), 1);
        // Index 0 is "No Used" and the items after it start at "2", so index 6 reads "7".
        EXPECT_EQ(Text(1043), "7");
        EXPECT_EQ(Status(), "Set success!");
        for (int input = 0; input < 4; ++input)
            EXPECT_EQ(g_PortCfg[input], before[input]);
    }
}

TEST_F(EdidPageTest, SwitchingInputsWhileDisconnectedShowsTheNewRecord) {
    // These clicks leave marks on input 0's page that input 1's record does not have; any that
    // survive the switch are stale.
    Click(idc::kModePcSet);
    Click(idc::kDvi);
    Click(1021);
    g_PortCfg[1].nEdidMode = 1;
    g_PortCfg[1].b1080p = 1;
    g_PortCfg[1].nAudioFormat[2] = 7;
    ShowInput(1);
    EXPECT_EQ(g_nCurPort, 1);
    EXPECT_EQ(dlg->CheckState(idc::kModeCopyTv), 1);
    EXPECT_EQ(dlg->CheckState(idc::kDvi), 0);
    EXPECT_EQ(dlg->CheckState(1021), 0);
    EXPECT_EQ(dlg->CheckState(1022), 1);
    EXPECT_EQ(Text(1039), "DTS");
    EXPECT_FALSE(dlg->IsControlEnabled(1021));
}

TEST_F(EdidPageTest, DefaultSettingLoadsTheDefaultsIntoTheCurrentRecordOnly) {
    ShowInput(2);
    // A pattern of ones and zeros gives the current record values that the defaults must replace.
    // FL/FR is field 98, and 98 % 3 is 2, so it starts at 0 and has to become 1.
    for (int input = 0; input < 4; ++input)
        for (int field = 0; field < kEdidFieldCount; ++field)
            EdidField(g_PortCfg[input], field) = field % 3 == 0 ? 1 : 0;
    // Set after the fill, so the pattern cannot overwrite them. Both values must outlast the
    // loading of the defaults.
    g_PortCfg[2].nEdidMode = 2;
    g_PortCfg[2].nCopyTv = 3;
    dlg->RefreshEdidPage();
    const PortEdidConfig others[3] = {g_PortCfg[0], g_PortCfg[1], g_PortCfg[3]};

    Click(idc::kDefaultSetting);
    // Starts from zeros while the real record started from the pattern, so a field that the
    // defaults leave untouched at 1 makes the two differ.
    PortEdidConfig expected{};
    expected.nEdidMode = 2;
    expected.nCopyTv = 3;
    LoadDefaultEdid(expected);
    EXPECT_EQ(g_PortCfg[2], expected);
    EXPECT_EQ(g_PortCfg[0], others[0]);
    EXPECT_EQ(g_PortCfg[1], others[1]);
    EXPECT_EQ(g_PortCfg[3], others[2]);
    EXPECT_EQ(dlg->CheckState(idc::kDvi), 0);
    EXPECT_EQ(dlg->CheckState(1063), 1);  // FL/FR
    EXPECT_EQ(Text(1013), "No Used");
}

}  // namespace
