// Properties of dialog templates 102 and 100 and of the page sets.
// Qt-free: the templates are plain data.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "edid/EdidCaptions.h"
#include "ui/ControlIds.h"
#include "ui/ControlSets.h"
#include "ui/EdidBindings.h"
#include "ui/Templates.h"

namespace {

using fw::ControlKind;
using fw::ControlSpec;

// The span does not own the rows. It refers to the template's own table, so pointers and
// references to rows stay usable after the helpers below return.
std::span<const ControlSpec> MainRows() {
    return MainDialogTemplate().controls;
}

// A linear search that returns the first row with the id, or null if there is none.
// HasNoDuplicateId shows that the first match is the only one.
const ControlSpec* Find(int id) {
    for (const ControlSpec& row : MainRows()) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

// Finds the row or fails the calling test.
const ControlSpec& Row(int id) {
    const ControlSpec* row = Find(id);
    if (row == nullptr) {
        ADD_FAILURE() << "no control " << id;
        // ADD_FAILURE records the failure but does not leave the function, so a row must still be
        // returned. The placeholder is static because the reference outlives the call. Its sizes
        // are zero and its text is null, which Text turns into an empty string.
        static const ControlSpec kMissing{fw::kNoId, ControlKind::Static, nullptr, 0, 0, 0, 0, 0};
        return kMissing;
    }
    return *row;
}

// Rows without a caption hold a null pointer, and building a std::string from one is not allowed.
std::string Text(const ControlSpec& row) {
    return row.text ? row.text : "";
}

// True only if all bits of `flag` are set. With kEditable | kSorted, a combo that is editable but
// not sorted gives false, where a plain test for non-zero would give true.
bool Has(unsigned style, unsigned flag) {
    return (style & flag) == flag;
}

// Both ends are included, so Range(1021, 1027) gives seven ids. If `last` is below `first` the
// result is empty.
std::vector<int> Range(int first, int last) {
    std::vector<int> ids;
    for (int id = first; id <= last; ++id) {
        ids.push_back(id);
    }
    return ids;
}

// A set drops repeated ids, so comparing its size with the expected count reveals a list that
// names an id twice.
template <typename C>
std::set<int> AsSet(const C& ids) {
    return std::set<int>(ids.begin(), ids.end());
}

// Whether `inner` lies inside `outer` (edges may touch).
bool Inside(const ControlSpec& inner, const ControlSpec& outer) {
    // The comparisons include equality, so a control that exactly fills its group still counts as
    // inside.
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.cx <= outer.x + outer.cx &&
           inner.y + inner.cy <= outer.y + outer.cy;
}

// A combo's height is that of its dropped list, so only its closed field, one text line high,
// is expected inside its group box.
bool TopLeftInside(const ControlSpec& inner, const ControlSpec& outer) {
    // The left, top and right edges are held to the same rule as in Inside. Only the bottom is
    // relaxed: the top must lie above the group's lower edge. A channel combo is 90 units high in
    // a group of 84 or 85, so Inside would reject it.
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.cx <= outer.x + outer.cx &&
           inner.y < outer.y + outer.cy;
}

// ---- Page sets -----------------------------------------------------------------------------

TEST(PageSets, AreDisjointAndCoverExactlyTheTemplate) {
    const std::set<int> every = AsSet(kEveryPageIds);
    const std::set<int> general = AsSet(kGeneralPageShowOrder);
    const std::set<int> advance = AsSet(kAdvancePageIds);
    // No set repeats an id.
    EXPECT_EQ(every.size(), 3u);
    EXPECT_EQ(general.size(), 30u);
    EXPECT_EQ(advance.size(), 151u);

    std::set<int> all;
    for (const auto* set : {&every, &general, &advance}) {
        for (int id : *set) {
            // insert reports false in `second` when the id is already present, so an overlap is
            // named by its id and not just seen in the total.
            EXPECT_TRUE(all.insert(id).second) << id << " is in two page sets";
        }
    }

    std::set<int> templateIds;
    for (const ControlSpec& row : MainRows()) {
        templateIds.insert(row.id);
    }
    // Equality works in both directions. A control missing from the sets would not be switched
    // with its page, and an id without a control would address nothing.
    EXPECT_EQ(all, templateIds);
    // 3 + 30 + 151 = 184.
    EXPECT_EQ(all.size(), 184u);
}

TEST(PageSets, EveryPageHoldsTabInformationAndStatus) {
    EXPECT_EQ(Row(idc::kTab).kind, ControlKind::Tab);
    EXPECT_EQ(Text(Row(idc::kInformation)), "Information");
    EXPECT_EQ(Row(idc::kStatus).kind, ControlKind::Static);
    EXPECT_EQ(AsSet(kEveryPageIds), (std::set<int>{idc::kTab, idc::kInformation, idc::kStatus}));
}

TEST(PageSets, GeneralPageIsTheComAndRoutingControls) {
    // Everything that the routing Parts address by name is on "General".
    const std::set<int> general = AsSet(kGeneralPageShowOrder);
    for (int id : {idc::kComPort, idc::kConnect, idc::kGetAllRoutes}) {
        EXPECT_TRUE(general.count(id)) << id;
    }
    for (int id = idc::kRouteLabelFirst; id <= idc::kRouteLabelLast; ++id) {
        EXPECT_TRUE(general.count(id)) << id;
    }
    for (int id = idc::kRouteButtonFirst; id <= idc::kRouteButtonLast; ++id) {
        EXPECT_TRUE(general.count(id)) << id;
    }
    // ShowGeneralPage's order starts with the port combo and ends with the outer group box.
    EXPECT_EQ(kGeneralPageShowOrder.front(), idc::kComPort);
    // The order of this array is part of what is tested here, so `general`, which sorts its ids,
    // cannot serve for the first and last entry.
    EXPECT_EQ(Text(Row(kGeneralPageShowOrder.back())), "HDMI Port Switch");
}

TEST(PageSets, EdidDetailIsTheAdvancePageLessTheNeverDisabledControls) {
    const std::set<int> detail = AsSet(kEdidDetailIds);
    const std::set<int> advance = AsSet(kAdvancePageIds);
    // 141 detail ids and the ten listed below make up the 151 of the page.
    EXPECT_EQ(detail.size(), 141u) << "kEdidDetailIds repeats an id";
    for (int id : detail) {
        EXPECT_TRUE(advance.count(id)) << id << " is not on the Advance page";
    }
    // These ids are outside the detail set, so switching that set leaves them alone. That does not
    // mean that each is enabled at all times: the TV combo 1012 starts out disabled in DIP mode,
    // apart from this set.
    const std::set<int> neverDisabled{1067, 1008, 1137, 1009, 1010, 1011, 1188, 1065, 1194, 1012};
    for (int id : neverDisabled) {
        EXPECT_FALSE(detail.count(id)) << id;
        EXPECT_TRUE(advance.count(id)) << id;
    }
    // Together the two are exactly the "Advance" page.
    std::set<int> both = detail;
    both.insert(neverDisabled.begin(), neverDisabled.end());
    EXPECT_EQ(both, advance);
}

TEST(PageSets, EdidDetailHoldsEveryCheckBoxAndAudioCombo) {
    const std::set<int> detail = AsSet(kEdidDetailIds);
    int checkBoxes = 0;
    for (const ControlSpec& row : MainRows()) {
        if (row.kind == ControlKind::CheckBox) {
            ++checkBoxes;
            EXPECT_TRUE(detail.count(row.id)) << row.id;
        }
    }
    // The sum is 8 blocks of 7 rates = 56, plus 7 speakers, plus 21 video boxes in the groups of
    // 8, 8, 3 and 2.
    EXPECT_EQ(checkBoxes, 84);  // the 84 check boxes bound to the dialog's state variables
    for (std::size_t n = 0; n < 8; ++n) {
        EXPECT_TRUE(detail.count(idc::kAudioFormatCombos[n]));
        EXPECT_TRUE(detail.count(idc::kAudioChannelCombos[n]));
    }
    // The button changes the detail settings, so it is disabled together with them although it is
    // no check box or combo.
    EXPECT_TRUE(detail.count(idc::kDefaultSetting));
}

// ---- Template 102 --------------------------------------------------------------------------

TEST(MainTemplate, HeaderIsTemplate102) {
    const fw::DialogTemplate& t = MainDialogTemplate();
    EXPECT_EQ(t.resourceId, IDD_KORVEX_DIALOG);
    EXPECT_STREQ(t.caption, "KORVEX");
    // The size is in dialog units, not pixels. The pixel size follows from it and from the font
    // below, so a change to either also changes what WindowFitsASmallLaptopScreen measures.
    EXPECT_EQ(t.cx, 755);
    EXPECT_EQ(t.cy, 517);
    EXPECT_STREQ(t.fontFace, "宋体");
    EXPECT_EQ(t.fontPoints, 8);
    // Compared as a whole and not through Has, so an extra style fails as well as a missing one.
    EXPECT_EQ(t.windowStyle,
              fw::ws::kSysMenu | fw::ws::kMinimizeBox | fw::ws::kMaximizeBox | fw::ws::kAppWindow);
}

TEST(MainTemplate, HasNoDuplicateId) {
    // Counting instead of collecting into a set lets the failure message name the repeated id.
    std::map<int, int> count;
    for (const ControlSpec& row : MainRows()) {
        // Controls of the main window are shown, hidden and enabled by id, so a row without one
        // could not be reached.
        EXPECT_NE(row.id, fw::kNoId);
        ++count[row.id];
    }
    for (const auto& [id, n] : count) {
        EXPECT_EQ(n, 1) << "id " << id;
    }
}

TEST(MainTemplate, EveryControlLiesInsideTheWindow) {
    for (const ControlSpec& row : MainRows()) {
        EXPECT_GE(row.x, 0) << row.id;
        EXPECT_GE(row.y, 0) << row.id;
        EXPECT_GT(row.cx, 0) << row.id;
        EXPECT_GT(row.cy, 0) << row.id;
        // For a combo cy includes the dropped list, so this also keeps the open lists within the
        // template's area.
        EXPECT_LE(row.x + row.cx, 755) << row.id;
        EXPECT_LE(row.y + row.cy, 517) << row.id;
    }
}

TEST(MainTemplate, TabStopsAreVisitedInTheTemplatesOrder) {
    // The expected order is written out by hand because it is not the numerical order of the ids:
    // 1194 comes only after the sampling rates.
    std::vector<int> expected{1001, 1006, 1008, 1012};
    const auto append = [&expected](int first, int last) {
        for (int id = first; id <= last; ++id) {
            expected.push_back(id);
        }
    };
    append(1014, 1028);
    append(1031, 1035);
    for (std::size_t n = 0; n < 8; ++n) {
        // Within a block the format comes before the channel, so Tab finishes one audio block
        // before it enters the next.
        expected.push_back(idc::kAudioFormatCombos[n]);
        expected.push_back(idc::kAudioChannelCombos[n]);
    }
    append(1057, 1063);
    append(1064, 1066);
    append(idc::kRateFirst, idc::kRateLast);
    expected.push_back(1194);
    append(idc::kRouteButtonFirst, idc::kRouteButtonLast);

    std::vector<int> actual;
    for (const ControlSpec& row : MainRows()) {
        // The rows are read in table order and that order is the Tab order. Moving a row in the
        // template therefore changes how the keyboard walks through the window.
        if (row.style & fw::cs::kTabStop) {
            actual.push_back(row.id);
        }
    }
    EXPECT_EQ(actual, expected);
    // The first tab stop takes the focus when the window opens.
    ASSERT_FALSE(actual.empty());
    EXPECT_EQ(actual.front(), idc::kConnect);
}

TEST(MainTemplate, NonInteractiveControlsAreNoTabStops) {
    for (const ControlSpec& row : MainRows()) {
        // Radio buttons are in this list although they can be operated: none of them carries a tab
        // stop in this template.
        if (row.kind == ControlKind::Static || row.kind == ControlKind::GroupBox ||
            row.kind == ControlKind::Tab || row.kind == ControlKind::RadioButton) {
            EXPECT_FALSE(row.style & fw::cs::kTabStop) << row.id;
        }
    }
    // The port combo is the one combo without a tab stop, which is why the first stop is the
    // connect button.
    EXPECT_FALSE(Row(idc::kComPort).style & fw::cs::kTabStop);
}

TEST(MainTemplate, EachComboIsPrecededByItsLabel) {
    // The label that each combo must have directly before it; 1012 has none.
    std::map<int, std::optional<int>> expectedLabel{
        {idc::kComPort, 1142}, {idc::kSettingPort, 1067}, {idc::kCopyTv, std::nullopt}};
    for (int n = 1; n <= 8; ++n) {
        // Block 1 has its labels at 1161 and 1169, block 8 at 1168 and 1176.
        expectedLabel[idc::kAudioFormatCombos[n - 1]] = 1160 + n;   // "Code"
        expectedLabel[idc::kAudioChannelCombos[n - 1]] = 1168 + n;  // "Channel"
    }

    const std::span<const ControlSpec> rows = MainRows();
    int combos = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].kind != ControlKind::ComboBox) {
            continue;
        }
        ++combos;
        const auto it = expectedLabel.find(rows[i].id);
        // Must stop the test, since the iterator is dereferenced below.
        ASSERT_NE(it, expectedLabel.end()) << "unexpected combo " << rows[i].id;
        // `i` is unsigned, so for a combo in the first row i - 1 would wrap to a huge index.
        ASSERT_GT(i, 0u);
        const ControlSpec& before = rows[i - 1];
        if (it->second) {
            EXPECT_EQ(before.id, *it->second) << "combo " << rows[i].id;
            EXPECT_EQ(before.kind, ControlKind::Static) << "combo " << rows[i].id;
        } else {
            // A static directly before a combo gives it its name, so the row before this
            // unlabelled combo must be of another kind or its text would be taken for the label.
            EXPECT_NE(before.kind, ControlKind::Static) << "combo " << rows[i].id;
        }
    }
    // Two combos in each of 8 blocks make 16, and the three for port, setting port and TV bring it
    // to 19.
    EXPECT_EQ(combos, 19);

    EXPECT_EQ(Text(Row(1142)), "Port:");
    EXPECT_EQ(Text(Row(1067)), "Select Setting port:");
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(Text(Row(1160 + n)), "Code");
        EXPECT_EQ(Text(Row(1168 + n)), "Channel");
    }
}

TEST(MainTemplate, CombosHaveTheTemplatesEditAndSortStyles) {
    const unsigned editSorted = fw::cs::kEditable | fw::cs::kSorted;
    // Masking with both bits and comparing with one checks two things: the list is editable and it
    // is not sorted. Sorted by text, "COM10" would come straight after "COM1".
    EXPECT_EQ(Row(idc::kComPort).style & editSorted, fw::cs::kEditable);
    EXPECT_TRUE(Has(Row(idc::kComPort).style, fw::cs::kNoIntegralHeight));
    EXPECT_TRUE(Has(Row(idc::kSettingPort).style, editSorted));
    EXPECT_TRUE(Has(Row(idc::kCopyTv).style, editSorted));
    for (int n = 1; n <= 8; ++n) {
        const ControlSpec& format = Row(idc::kAudioFormatCombos[n - 1]);
        // Only the format combos of blocks 2 to 5 accept typed text.
        const bool editable = n >= 2 && n <= 5;
        EXPECT_EQ(Has(format.style, fw::cs::kEditable), editable) << "block " << n;
        EXPECT_FALSE(format.style & fw::cs::kSorted) << "block " << n;
        // Sorting does no harm to the channel numbers "1" to "8": each is a single digit, so text
        // order and number order agree.
        EXPECT_TRUE(Has(Row(idc::kAudioChannelCombos[n - 1]).style, editSorted)) << "block " << n;
    }
    for (const ControlSpec& row : MainRows()) {
        if (row.kind == ControlKind::ComboBox) {
            EXPECT_EQ(row.text, nullptr) << row.id;  // items come from OnInitDialog
        }
    }
}

TEST(MainTemplate, FourDefaultButtonsAndOneRadioGroup) {
    std::set<int> defaults;
    std::set<int> groupStarts;
    for (const ControlSpec& row : MainRows()) {
        if (row.style & fw::cs::kDefault) {
            EXPECT_EQ(row.kind, ControlKind::PushButton) << row.id;
            defaults.insert(row.id);
        }
        if (row.style & fw::cs::kGroup) {
            groupStarts.insert(row.id);
        }
    }
    // With several default buttons in a template the last one is the dialog's default at rest, so
    // the set and its order in the table both matter.
    EXPECT_EQ(defaults, (std::set<int>{1001, 1006, 1064, 1065}));
    // A group runs from the row with kGroup to the next such row. With a single start at the first
    // mode button, all three modes exclude one another.
    EXPECT_EQ(groupStarts, (std::set<int>{idc::kModeDip}));
    for (int id : {idc::kModeDip, idc::kModePcSet, idc::kModeCopyTv}) {
        EXPECT_EQ(Row(id).kind, ControlKind::RadioButton) << id;
    }
}

TEST(MainTemplate, NamedControlsHaveTheirKindAndText) {
    EXPECT_EQ(Text(Row(idc::kConnect)), "Connect");
    EXPECT_EQ(Text(Row(idc::kGetAllRoutes)), "Status");
    EXPECT_EQ(Text(Row(idc::kEdidStatus)), "Status");
    EXPECT_EQ(Text(Row(idc::kApply)), "Apply");
    EXPECT_EQ(Text(Row(idc::kDefaultSetting)), "Default Setting");
    EXPECT_EQ(Row(idc::kDvi).kind, ControlKind::CheckBox);
    EXPECT_EQ(Text(Row(idc::kDvi)), "DVI");
    EXPECT_EQ(Text(Row(idc::kModeDip)), "DIP Mode");
    EXPECT_EQ(Text(Row(idc::kModePcSet)), "PC Set EDID Mode");
    EXPECT_EQ(Text(Row(idc::kModeCopyTv)), "Copy From TV");
    EXPECT_EQ(Text(Row(1137)), "Sel EDID  Mode");
    // A placeholder that is not seen in use: the dialog has replaced it by the time it starts,
    // when the status line reads "Uart Disconnect!".
    EXPECT_EQ(Text(Row(idc::kStatus)), " SS");
    EXPECT_TRUE(Has(Row(idc::kStatus).style, fw::cs::kSunken | fw::cs::kBorder));
    EXPECT_EQ(Row(idc::kTab).text, nullptr);
    EXPECT_TRUE(Has(Row(1136).style, fw::cs::kRaisedFrame | fw::cs::kCentre));
}

// ---- Geometry derived from the block rules -------------------------------------------------

TEST(MainTemplate, AudioBlocksFollowTheBlockRule) {
    static constexpr std::array<const char*, 7> kRateTexts{"32", "44.1",  "48", "88.2",
                                                           "96", "175.4", "192"};
    static constexpr std::array<int, 7> kRateWidths{24, 32, 22, 29, 24, 36, 28};
    const ControlSpec& audioData = Row(1139);
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE("block " + std::to_string(n));
        // The ids of each kind of control run in block order, so the offset plus n finds the
        // block's own: the group of block 1 is 1153 and that of block 8 is 1160.
        const ControlSpec& group = Row(1152 + n);
        EXPECT_EQ(Text(group), "Audio " + std::to_string(n));
        EXPECT_EQ(group.cx, 122);
        // The first block is one unit higher than the rest, and the template is matched as it
        // stands.
        EXPECT_EQ(group.cy, n == 1 ? 85 : 84);
        // The blocks stand in two rows of four. For block 6, (6 - 1) % 4 + 1 = 2, so its left edge
        // must equal that of block 2 above it.
        EXPECT_EQ(group.x, Row(1152 + (n - 1) % 4 + 1).x) << "column";
        EXPECT_EQ(group.y, n <= 4 ? 192 : 283) << "row";
        EXPECT_TRUE(Inside(group, audioData));

        const ControlSpec& freq = Row(1176 + n);
        EXPECT_EQ(Text(freq), "Freq (KHz)");
        EXPECT_EQ(freq.cx, 112);
        EXPECT_EQ(freq.cy, 39);
        EXPECT_TRUE(Inside(freq, group));

        for (int id : {1160 + n, 1168 + n}) {
            EXPECT_TRUE(Inside(Row(id), group)) << id;
        }
        const ControlSpec& format = Row(idc::kAudioFormatCombos[n - 1]);
        const ControlSpec& channel = Row(idc::kAudioChannelCombos[n - 1]);
        EXPECT_TRUE(TopLeftInside(format, group));
        EXPECT_TRUE(TopLeftInside(channel, group));
        EXPECT_EQ(format.cx, 70);
        EXPECT_EQ(format.cy, 56);
        EXPECT_EQ(channel.cx, 70);
        EXPECT_EQ(channel.cy, 90);
        // The format field stands above the channel field, which matches their Tab order.
        EXPECT_LT(format.y, channel.y);

        for (int k = 0; k < 7; ++k) {
            // Seven rates for each block, with ids running on from block to block. Block 3 with k
            // = 2, the "48" box, is 7 * 2 + 2 = 16 after the first. Block 8 with k = 6 is 55 after
            // it.
            const ControlSpec& rate = Row(idc::kRateFirst + 7 * (n - 1) + k);
            EXPECT_EQ(rate.kind, ControlKind::CheckBox) << rate.id;
            EXPECT_EQ(Text(rate), kRateTexts[k]) << rate.id;
            EXPECT_EQ(rate.cx, kRateWidths[k]) << rate.id;
            EXPECT_EQ(rate.cy, 10) << rate.id;
            EXPECT_TRUE(Inside(rate, freq)) << rate.id;
            // Two lines: "32".."88.2" above, "96".."192" below, each left to right.
            EXPECT_EQ(rate.y > freq.y + 15, k >= 4) << rate.id;
            // The boxes at k = 0 and k = 4 begin a line and have no left neighbour to compare
            // with.
            if (k != 0 && k != 4) {
                EXPECT_GT(rate.x, Row(rate.id - 1).x) << rate.id;
            }
        }
    }
    // The checks above are mostly relative and would still pass if the whole grid were shifted.
    // These fixed positions near the lower right corner tie it down.
    EXPECT_EQ(Row(idc::kRateLast).x, 681);
    EXPECT_EQ(Row(idc::kRateLast).y, 347);
    EXPECT_EQ(Row(1160).x, 611);
    EXPECT_EQ(Row(1160).y, 283);
    EXPECT_EQ(Row(1160).cy, 84);
}

TEST(MainTemplate, OutputBlocksFollowTheBlockRule) {
    const ControlSpec& portSwitch = Row(1141);
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE("output " + std::to_string(k));
        const ControlSpec& group = Row(1142 + k);
        EXPECT_EQ(Text(group), "HDMI Output " + std::to_string(k));
        EXPECT_TRUE(Has(group.style, fw::cs::kCentre));
        EXPECT_TRUE(Inside(group, portSwitch));

        const ControlSpec& label = Row(1188 + k);
        EXPECT_EQ(label.kind, ControlKind::Static);
        EXPECT_EQ(Text(label), "1");
        EXPECT_TRUE(Has(label.style, fw::cs::kCentre | fw::cs::kVCentre));
        EXPECT_TRUE(Inside(label, group));

        // Starting from the group's left edge, the strict comparison keeps the first button off
        // that edge and then puts each further button to the right of the one before.
        int previousX = group.x;
        for (int input = 1; input <= 4; ++input) {
            // Four ids for each output, in input order: output 1 has 1197 to 1200 and output 4
            // ends at 1212. Output 2 with input 3 is 1193 + 8 + 3 - 1 = 1203.
            const ControlSpec& button = Row(1193 + 4 * k + input - 1);
            EXPECT_EQ(button.kind, ControlKind::PushButton);
            EXPECT_EQ(Text(button), std::to_string(input));
            EXPECT_EQ(button.y, 173);
            EXPECT_EQ(button.cx, 20);
            EXPECT_EQ(button.cy, 19);
            EXPECT_GT(button.x, previousX);
            previousX = button.x;
            EXPECT_TRUE(Inside(button, group));
            EXPECT_LE(button.y + button.cy, label.y) << "buttons stand above the label";
        }
    }
}

TEST(MainTemplate, VideoAndSpeakerBoxesLieInTheirGroups) {
    // Row reports an unknown id itself, so a wrong number in a list fails with its id instead of
    // being passed over.
    const auto expectInside = [](std::vector<int> ids, int groupId) {
        for (int id : ids) {
            EXPECT_TRUE(Inside(Row(id), Row(groupId))) << id << " in " << groupId;
        }
    };
    std::vector<int> hdmi = Range(1021, 1027);
    hdmi.push_back(1033);
    expectInside(hdmi, 1149);
    std::vector<int> vesa = Range(1014, 1020);
    vesa.push_back(idc::kDvi);
    expectInside(vesa, 1150);
    expectInside({1028, 1031, 1032}, 1151);
    expectInside({1034, 1035}, 1152);
    // Being inside carries over from level to level. The boxes lie in these four groups, the
    // groups in 1140 and that in 1136, so the outer frame needs no check for each box.
    expectInside({1149, 1150, 1151, 1152}, 1140);
    expectInside(Range(1057, 1063), 1138);
    expectInside({1138, 1139, 1140, idc::kDefaultSetting}, 1136);
    expectInside({1067, 1137, idc::kEdidStatus, idc::kApply}, 1188);
    expectInside({idc::kModeDip, idc::kModePcSet, idc::kModeCopyTv}, 1137);
    // The combo needs the looser test because its height includes the dropped list.
    EXPECT_TRUE(TopLeftInside(Row(idc::kCopyTv), Row(1137)));
    expectInside({1142, idc::kConnect}, 1135);
    EXPECT_TRUE(TopLeftInside(Row(idc::kComPort), Row(1135)));
    expectInside({idc::kStatus}, idc::kInformation);
}

// ---- Template 100 and string 101 -----------------------------------------------------------

TEST(AboutTemplate, IsTemplate100) {
    const fw::DialogTemplate& t = AboutDialogTemplate();
    EXPECT_EQ(t.resourceId, IDD_ABOUTBOX);
    EXPECT_STREQ(t.caption, "关于 KORVEX");
    EXPECT_EQ(t.cx, 235);
    EXPECT_EQ(t.cy, 55);
    EXPECT_STREQ(t.fontFace, "宋体");
    EXPECT_EQ(t.fontPoints, 9);
    EXPECT_EQ(t.windowStyle, fw::ws::kSysMenu);

    // Icons and buttons are counted because the loop alone would also pass for a template that
    // lacks them.
    int icons = 0;
    int okButtons = 0;
    for (const ControlSpec& row : t.controls) {
        EXPECT_LE(row.x + row.cx, t.cx);
        EXPECT_LE(row.y + row.cy, t.cy);
        if (row.kind == ControlKind::Icon) {
            ++icons;
            EXPECT_EQ(row.id, fw::kNoId);
        } else if (row.kind == ControlKind::PushButton) {
            ++okButtons;
            EXPECT_EQ(row.id, 1);  // the dialog's OK command closes it
            // All three styles are required at once, so losing one of them fails the test.
            EXPECT_TRUE(Has(row.style, fw::cs::kDefault | fw::cs::kTabStop | fw::cs::kGroup));
            EXPECT_STREQ(row.text, "确定");
        } else {
            EXPECT_EQ(row.kind, ControlKind::Static);
            // Both lines are unnamed; the About box reaches the second by its row.
            EXPECT_EQ(row.id, fw::kNoId);
            EXPECT_TRUE(Has(row.style, fw::cs::kGroup));
            EXPECT_FALSE(row.style & fw::cs::kTabStop);
        }
    }
    EXPECT_EQ(icons, 1);
    EXPECT_EQ(okButtons, 1);
    // The first line shows its text as it is; the second is the one filled in at run time.
    EXPECT_STREQ(t.controls[1].text, "KORVEX 1.0 版");
    EXPECT_TRUE(Has(t.controls[1].style, fw::cs::kNoPrefix));
    // Comparing addresses pins the constant to the third row. The line has no id and is found by
    // position, so a row inserted before it would make the About box write its text into the wrong
    // control.
    EXPECT_EQ(&t.controls[kAboutVersionRow], &t.controls[2]);
    EXPECT_EQ(t.controls[kAboutVersionRow].text, nullptr);
}

// The command line's settings files name formats, speakers and deep colour as the window's check
// boxes do: each caption of the shared tables is the text of the box that edits the same field.
TEST(Resources, EdidCaptionsAreTheCheckBoxTexts) {
    // Finds a box through the field it edits: with just this one member set in an otherwise zeroed
    // configuration, the binding whose field reads non-zero is the one for that member.
    const auto boxText = [](std::int32_t PortEdidConfig::*member) -> std::string {
        PortEdidConfig config{};
        config.*member = 1;
        for (const EdidControlBinding& binding : kEdidCheckBindings) {
            if (EdidField(config, binding.field) != 0)
                return Row(binding.controlId).text;
        }
        // No caption equals this text, so a field without a box fails the comparison with a
        // readable message.
        return "(no check box)";
    };
    for (const CaptionedFlag& flag : kVideoFormats)
        EXPECT_EQ(boxText(flag.field), flag.caption);
    for (const CaptionedFlag& flag : kSpeakers)
        EXPECT_EQ(boxText(flag.field), flag.caption);
    // Deep colours carry a bit count and no caption, so the box text is put together from the
    // number and "Bit".
    for (const DeepColour& colour : kDeepColours)
        EXPECT_EQ(boxText(colour.field), std::to_string(colour.bits) + "Bit");
}

}  // namespace

// korvex_add_test links gtest without gtest_main.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The result becomes the exit code, which is non-zero if a test failed. InitGoogleTest has to
    // run first because it takes the test options from the command line.
    return RUN_ALL_TESTS();
}
