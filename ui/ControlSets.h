// The control-id sets of the two pages and the EDID detail set.
// Every control of template 102 is in exactly one of kEveryPageIds, kGeneralPageShowOrder and
// kAdvancePageIds. The sets are written as lists of single ids and id ranges;
// the expansion checks at compile time that each comes to its stated size.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

namespace controlsets_detail {

// first..last inclusive; a single id is {id, id}.
struct IdRange {
    int first;
    int last;
};

template <std::size_t N>
consteval std::array<int, N> Expand(std::initializer_list<IdRange> ranges) {
    std::array<int, N> ids{};
    std::size_t n = 0;
    for (const IdRange& r : ranges) {
        for (int id = r.first; id <= r.last; ++id) {
            if (n == N) {
                // A throw is no constant expression: a wrong count fails to compile.
                throw "more ids than the set's size";
            }
            ids[n++] = id;
        }
    }
    if (n != N) {
        throw "fewer ids than the set's size";
    }
    return ids;
}

}  // namespace controlsets_detail

// clang-format off
// Controls on every page, never shown or hidden by the code: tab control, "Information",
// status line.
inline constexpr std::array<int, 3> kEveryPageIds{1132, 1147, 1215};

// The "General" page, 30 controls, in the order in which ShowGeneralPage shows or hides them.
inline constexpr std::array<int, 30> kGeneralPageShowOrder =
    controlsets_detail::Expand<30>({
        {1000, 1000}, {1001, 1001},
        {1189, 1192},  // route labels
        {1197, 1212},  // route buttons
        {1006, 1006}, {1135, 1135}, {1142, 1142},
        {1143, 1146},  // "HDMI Output 1".."4"
        {1141, 1141},
    });

// The "Advance" page, the other 151 controls.
inline constexpr std::array<int, 151> kAdvancePageIds = controlsets_detail::Expand<151>({
    {1008, 1008},
    {1009, 1012},
    {1013, 1029},
    {1031, 1037},
    {1039, 1040}, {1042, 1043}, {1045, 1046}, {1048, 1049}, {1051, 1052}, {1054, 1055},
    {1057, 1066},
    {1067, 1067},
    {1075, 1130},
    {1136, 1140},
    {1149, 1184},
    {1188, 1188},
    {1194, 1194},
});

// The EDID detail set: the 141 controls of the "Advance" page that EnableEdidDetail enables
// or disables together. The other ten controls of the page (1008, 1009..1012,
// 1065, 1067, 1137, 1188, 1194) are never disabled by the EDID mode.
inline constexpr std::array<int, 141> kEdidDetailIds = controlsets_detail::Expand<141>({
    // group boxes (24)
    {1136, 1136}, {1138, 1138}, {1139, 1139}, {1140, 1140},
    {1149, 1152},  // "HDMI Fomat", "VESA Fomat", "DeepColor", "YC Mode"
    {1153, 1160},  // "Audio 1".."Audio 8"
    {1177, 1184},  // "Freq (KHz)"
    // text labels (16): "Code", "Channel"
    {1161, 1168}, {1169, 1176},
    // video, colour, 3D and DVI check boxes (21)
    {1014, 1028}, {1031, 1035}, {1066, 1066},
    // speaker check boxes (7)
    {1057, 1063},
    // audio combos (16)
    {1013, 1013}, {1029, 1029}, {1036, 1037}, {1039, 1040}, {1042, 1043}, {1045, 1046},
    {1048, 1049}, {1051, 1052}, {1054, 1055},
    // sample-rate check boxes (56)
    {1075, 1130},
    // button (1): "Default Setting"
    {1064, 1064},
});
// clang-format on
