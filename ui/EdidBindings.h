// Which control of the "Advance" page edits which field of an input's EDID record. One table
// serves the data exchange, the editing handlers and the page refresh.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "edid/PortEdidConfig.h"
#include "ui/ControlIds.h"

struct EdidControlBinding {
    int controlId;
    int field;  // index into PortEdidConfig
};

namespace edid_bindings_detail {

// Rate check box of a field in 39..94: descriptor n's boxes are "32", "44.1", "48", "88.2",
// "96", "175.4", "192" from idc::kRateFirst + 7(n-1).
constexpr EdidControlBinding RateBinding(int field) {
    struct Rate {
        int (*fieldOf)(int slot);
        int offset;
    };
    constexpr Rate rates[] = {{Rate176kField, 5}, {Rate192kField, 6}, {Rate32kField, 0},
                              {Rate44kField, 1},  {Rate48kField, 2},  {Rate88kField, 3},
                              {Rate96kField, 4}};
    for (const Rate& rate : rates)
        for (int slot = 1; slot <= kAudioSlots; ++slot)
            if (rate.fieldOf(slot) == field)
                return {idc::kRateFirst + 7 * (slot - 1) + rate.offset, field};
    return {0, field};
}

// A check box and the named field it edits.
constexpr EdidControlBinding Box(int controlId, std::int32_t PortEdidConfig::*field) {
    return {controlId, EdidFieldIndex(field)};
}

constexpr std::array<EdidControlBinding, 84> CheckBindings() {
    using C = PortEdidConfig;
    std::array<EdidControlBinding, 84> table{{
        Box(1021, &C::b4K2K),         Box(1020, &C::bVesa640x480),   Box(1025, &C::b720p),
        Box(1019, &C::bVesa800x600),  Box(1018, &C::bVesa1024x768),  Box(1024, &C::b1080i),
        Box(1022, &C::b1080p),        Box(1023, &C::b1080p24),       Box(1017, &C::bVesa1280x1024),
        Box(1016, &C::bVesa1440x900), Box(1015, &C::bVesa1680x1050), Box(1014, &C::bVesa1920x1200),
        Box(1032, &C::bDeep30),       Box(1031, &C::bDeep36),        Box(1033, &C::b3D),
        Box(1027, &C::b480i576i),     Box(1026, &C::b480p576p),      Box(1028, &C::bDeep48),
        Box(1061, &C::bSpkFC),        Box(1058, &C::bSpkFlcFrc),     Box(1062, &C::bSpkLfe),
        Box(1063, &C::bSpkFlFr),      Box(1059, &C::bSpkRc),         Box(1060, &C::bSpkRlRr),
        Box(1057, &C::bSpkRlcRrc),    Box(1035, &C::bYcbcr422),      Box(1034, &C::bYcbcr444),
    }};
    int n = 27;
    for (int field = Rate176kField(1); field <= Rate96kField(1); ++field)
        table[n++] = RateBinding(field);
    table[n] = Box(idc::kDvi, &C::bDvi);
    return table;
}

}  // namespace edid_bindings_detail

// The 84 check boxes in data-exchange order: the video, colour and speaker boxes, YCbCr 4:2:2
// and 4:4:4, the 56 sample-rate boxes in field order, then "DVI".
inline constexpr std::array<EdidControlBinding, 84> kEdidCheckBindings =
    edid_bindings_detail::CheckBindings();

// The 16 audio combos: format of descriptors 1..8, then channels of descriptors 1..8. The
// selected item's index is the field's value.
inline constexpr std::array<EdidControlBinding, 16> kEdidComboBindings = [] {
    std::array<EdidControlBinding, 16> table{};
    for (int slot = 1; slot <= kAudioSlots; ++slot) {
        table[slot - 1] = {idc::kAudioFormatCombos[slot - 1], AudioFormatField(slot)};
        table[kAudioSlots + slot - 1] = {idc::kAudioChannelCombos[slot - 1],
                                         AudioChannelsField(slot)};
    }
    return table;
}();

// The binding of a check box or audio combo, or nullptr for any other control.
constexpr const EdidControlBinding* FindEdidBinding(int controlId) {
    for (const EdidControlBinding& b : kEdidCheckBindings)
        if (b.controlId == controlId)
            return &b;
    for (const EdidControlBinding& b : kEdidComboBindings)
        if (b.controlId == controlId)
            return &b;
    return nullptr;
}

// Control ids in runs of consecutive ids: the message map's ranges for a binding table.
struct ControlIdRun {
    int first;
    int last;
};
std::vector<ControlIdRun> ControlIdRuns(std::span<const EdidControlBinding> bindings);

static_assert(kEdidCheckBindings[27].controlId == 1080 && kEdidCheckBindings[27].field == 39);
static_assert(FindEdidBinding(1075)->field == 62 && FindEdidBinding(1124)->field == 55);
