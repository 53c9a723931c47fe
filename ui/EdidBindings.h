// Which control of the "Advance" page edits which field of an input's EDID record. One table
// serves the data exchange, the editing handlers and the page refresh.
#pragma once

#include <array>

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

constexpr std::array<EdidControlBinding, 84> CheckBindings() {
    std::array<EdidControlBinding, 84> table{{
        {1021, 2},  {1020, 3},  {1025, 4},   {1019, 5},   {1018, 6},  {1024, 7},  {1022, 8},
        {1023, 9},  {1017, 10}, {1016, 11},  {1015, 12},  {1014, 13}, {1032, 14}, {1031, 15},
        {1033, 16}, {1027, 17}, {1026, 18},  {1028, 19},  {1061, 95}, {1058, 96}, {1062, 97},
        {1063, 98}, {1059, 99}, {1060, 100}, {1057, 101}, {1035, 21}, {1034, 20},
    }};
    int n = 27;
    for (int field = Rate176kField(1); field <= Rate96kField(1); ++field)
        table[n++] = RateBinding(field);
    table[n] = {idc::kDvi, 22};
    return table;
}

}  // namespace edid_bindings_detail

// The 84 check boxes in data-exchange order: the video, colour and speaker boxes, YCbCr 4:2:2
// and 4:4:4, the 56 sample-rate boxes in field order, then "DVI".
inline constexpr std::array<EdidControlBinding, 84> kEdidCheckBindings =
    edid_bindings_detail::CheckBindings();

// The 16 audio combos: format of descriptors 1..8, then channels of descriptors 1..8. The
// selected item's index is the field's value.
inline constexpr std::array<EdidControlBinding, 16> kEdidComboBindings{{
    {1013, 23},
    {1036, 24},
    {1039, 25},
    {1042, 26},
    {1045, 27},
    {1048, 28},
    {1051, 29},
    {1054, 30},
    {1029, 31},
    {1037, 32},
    {1040, 33},
    {1043, 34},
    {1046, 35},
    {1049, 36},
    {1052, 37},
    {1055, 38},
}};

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

static_assert(kEdidCheckBindings[27].controlId == 1080 && kEdidCheckBindings[27].field == 39);
static_assert(FindEdidBinding(1075)->field == 62 && FindEdidBinding(1124)->field == 55);
