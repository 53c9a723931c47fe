// Resource ids and the names of the controls that the code addresses.
// Every control of template 102 keeps its numeric id; the names below are for the ids that
// handlers use one by one. The full tables are in ui/Templates.cpp, the page sets in
// ui/ControlSets.h.
#pragma once

#include <array>

// Resources.
inline constexpr int IDD_ABOUTBOX = 100;       // template of the About box
inline constexpr int IDS_ABOUTBOX = 101;       // string: the About item of the system menu
inline constexpr int IDD_KORVEX_DIALOG = 102;  // template of the main window
inline constexpr int IDR_MAINFRAME = 128;      // the application icon
// System-menu command of the About item: low four bits clear and below 0xF000, as the
// system menu requires of the commands appended to it.
inline constexpr unsigned IDM_ABOUTBOX = 0x10;
static_assert((IDM_ABOUTBOX & 0xFu) == 0 && IDM_ABOUTBOX < 0xF000u);

// String 101.
inline constexpr const char kAboutMenuText[] = "关于 KORVEX(&A)...";

namespace idc {

// On every page.
inline constexpr int kTab = 1132;          // tab control: "General" (0), "Advance" (1)
inline constexpr int kInformation = 1147;  // group box "Information"
inline constexpr int kStatus = 1215;       // the status line

// "General" page.
inline constexpr int kComPort = 1000;          // combo "COM1".."COM24"
inline constexpr int kConnect = 1001;          // "Connect" / "Disconnect"
inline constexpr int kGetAllRoutes = 1006;     // "Status" of the routes
inline constexpr int kRouteLabelFirst = 1189;  // route label of output 1; outputs 1..4 follow
inline constexpr int kRouteLabelLast = 1192;
inline constexpr int kRouteButtonFirst = 1197;  // output 1, input 1; then 4 per output
inline constexpr int kRouteButtonLast = 1212;   // output 4, input 4

// "Advance" page: EDID selection and mode.
inline constexpr int kSettingPort = 1008;  // combo "Input 1".."Input 4"
inline constexpr int kModeDip = 1009;      // radio "DIP Mode", first of the group
inline constexpr int kModePcSet = 1010;    // radio "PC Set EDID Mode"
inline constexpr int kModeCopyTv = 1011;   // radio "Copy From TV"
inline constexpr int kCopyTv = 1012;       // combo "TV 1".."TV 4"
inline constexpr int kEdidStatus = 1194;   // "Status" of the current input's EDID
inline constexpr int kApply = 1065;        // "Apply"

// "Advance" page: EDID detail.
inline constexpr int kDefaultSetting = 1064;  // "Default Setting"
inline constexpr int kDvi = 1066;             // check box "DVI"
// Sample-rate check boxes: descriptor n (1..8) has the seven ids from kRateFirst + 7(n-1),
// "32", "44.1", "48", "88.2", "96", "175.4", "192" in that order.
inline constexpr int kRateFirst = 1075;
inline constexpr int kRateLast = 1130;
// Audio combos of descriptors 1..8.
inline constexpr std::array<int, 8> kAudioFormatCombos{1013, 1036, 1039, 1042,
                                                       1045, 1048, 1051, 1054};
inline constexpr std::array<int, 8> kAudioChannelCombos{1029, 1037, 1040, 1043,
                                                        1046, 1049, 1052, 1055};

}  // namespace idc
