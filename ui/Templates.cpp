// Dialog templates 102 and 100: a resource script written as C++ tables.
//
// One row per control: id, kind, text, x, y, cx, cy (dialog units of the template font), style.
// A combo's text is empty: its list items are added by OnInitDialog.
//
// Rows are not grouped by picture alone, because the framework derives two things from order:
//  - Tab visits the kTabStop rows in the order in which they stand here, and the window
//    has a fixed keyboard order (1001, 1006, 1008, 1012, video boxes, audio combos, speakers, 1064,
//    1065, 1066, rate boxes, 1194, route buttons). Rows that are placed away from their visual
//    group for this reason say where they are drawn.
//  - A Static row directly before a combo row becomes that combo's accessible label, so each
//    combo stands right after its label ("Port:", "Select Setting port:", "Code", "Channel").
// Group boxes and the tab control are sent to the back by the framework and may stand anywhere.
#include "ui/Templates.h"

#include <iterator>

#include "ui/ControlIds.h"

namespace {

using enum fw::ControlKind;
using fw::cs::kBorder;
using fw::cs::kCentre;
using fw::cs::kDefault;
using fw::cs::kEditable;
using fw::cs::kGroup;
using fw::cs::kNoIntegralHeight;
using fw::cs::kNoPrefix;
using fw::cs::kRaisedFrame;
using fw::cs::kSorted;
using fw::cs::kSunken;
using fw::cs::kTabStop;
using fw::cs::kVCentre;

// Combo styles of the audio blocks.
constexpr unsigned kFormatList = kTabStop;                     // blocks 1, 6, 7, 8
// These are combos 1036, 1039, 1042 and 1045. For blocks 2 to 8 the format combo's id is 1036 +
// 3(n - 2) and the channel combo's id is one higher: block 5 gives 1045 and 1046. Block 1 does not
// follow the rule, as its pair is 1013 and 1029, so a loop over all eight blocks needs a special
// case or a table of ids. kEditable is the one difference from kFormatList, so code that reads
// these combos can meet typed text as well as a list item.
constexpr unsigned kFormatEdit = kEditable | kTabStop;         // blocks 2..5
// Of the three audio styles this one alone asks for sorting. An item's place in a sorted list
// follows from its text and not from the order in which it was added, so a selected index must not
// be taken for the insertion order. If "2" and then "10" are added, a sort by text puts "10"
// first, at index 0. The same goes for combos 1008 and 1012, whose rows spell out the same three
// flags.
constexpr unsigned kChannel = kEditable | kSorted | kTabStop;  // all blocks

// clang-format off
constexpr fw::ControlSpec kMainControls[] = {
    // id   kind         text                    x    y    cx   cy   style
    // ---- On every page ---------------------------------------------------------------------
    {1132, Tab,         nullptr,                  7,   7, 738,  16, 0},
    {1147, GroupBox,    "Information",          589,  36, 152,  74, 0},
    {1215, Static,      " SS",                  596,  47, 136,  55, kSunken | kBorder},

    // ---- "General": COM setting --------------------------------------------------------------
    {1135, GroupBox,    "COM Setting",           22,  35, 110,  68, 0},
    {1142, Static,      "Port:",                 30,  51,  24,  10, 0},
    {1000, ComboBox,    nullptr,                 54,  51,  57,  77, kEditable | kNoIntegralHeight},
    {1001, PushButton,  "Connect",               30,  69,  95,  23, kDefault | kTabStop},
    {1006, PushButton,  "Status",               168,  41,  79,  21, kDefault | kTabStop},

    // ---- "Advance": EDID selection and mode (1194 and 1065 stand further down) ---------------
    {1188, GroupBox,    "EDID General Set",      14,  38, 452,  73, kCentre},
    {1067, Static,      "Select Setting port:",  22,  46,  88,  12, 0},
    {1008, ComboBox,    nullptr,                113,  46, 138,  56, kEditable | kSorted | kTabStop},
    {1137, GroupBox,    "Sel EDID  Mode",        20,  62, 442,  40, 0},
    {1009, RadioButton, "DIP Mode",              33,  81,  48,  10, kGroup},
    {1010, RadioButton, "PC Set EDID Mode",     126,  81,  80,  10, 0},
    {1011, RadioButton, "Copy From TV",         320,  81,  64,  10, 0},
    {1012, ComboBox,    nullptr,                393,  78,  57,  56, kEditable | kSorted | kTabStop},

    // ---- "Advance": video configuration (1066 "DVI" stands further down) ---------------------
    {1136, GroupBox,    "EDID Detail Setting",    9, 124, 733, 263, kCentre | kRaisedFrame},
    {1140, GroupBox,    "Video Config Data",     19, 179, 202, 199, kCentre},
    {1150, GroupBox,    "VESA Fomat",            93, 192,  64, 169, 0},
    {1014, CheckBox,    "1920*1200",             97, 208,  52,  12, kTabStop},
    {1015, CheckBox,    "1680*1050",             97, 226,  52,  12, kTabStop},
    {1016, CheckBox,    "1440*900",              97, 245,  52,  12, kTabStop},
    {1017, CheckBox,    "1280*1024",             97, 265,  52,  12, kTabStop},
    {1018, CheckBox,    "1024*768",              97, 285,  52,  12, kTabStop},
    {1019, CheckBox,    "800*600",               97, 304,  52,  12, kTabStop},
    {1020, CheckBox,    "640*480",               97, 324,  52,  12, kTabStop},
    {1149, GroupBox,    "HDMI Fomat",            27, 192,  64, 170, 0},
    {1021, CheckBox,    "4K2K",                  35, 208,  32,  10, kTabStop},
    {1022, CheckBox,    "1080P",                 35, 226,  36,  10, kTabStop},
    {1023, CheckBox,    "1080P_24Hz",            35, 245,  56,  10, kTabStop},
    {1024, CheckBox,    "1080I",                 35, 265,  36,  10, kTabStop},
    {1025, CheckBox,    "720P",                  35, 285,  32,  10, kTabStop},
    {1026, CheckBox,    "480/576P",              35, 304,  48,  10, kTabStop},
    {1027, CheckBox,    "480/576I",              35, 324,  49,  12, kTabStop},
    {1151, GroupBox,    "DeepColor",            159, 192,  56,  76, 0},
    {1028, CheckBox,    "48Bit",                165, 205,  37,  12, kTabStop},
    {1031, CheckBox,    "36Bit",                165, 225,  37,  12, kTabStop},
    {1032, CheckBox,    "30Bit",                165, 245,  37,  12, kTabStop},
    {1033, CheckBox,    "3D Enable",             35, 344,  49,  12, kTabStop},  // in "HDMI Fomat"
    {1152, GroupBox,    "YC Mode",              159, 271,  56,  56, 0},
    {1034, CheckBox,    "YCBCR444",             165, 284,  45,  12, kTabStop},
    {1035, CheckBox,    "YCBCR422",             165, 305,  47,  12, kTabStop},

    // ---- "Advance": audio data, the combos of descriptors 1..8 -------------------------------
    // Block n: group box 1152+n, "Code" 1160+n + format combo, "Channel" 1168+n + channel combo.
    // Its "Freq (KHz)" group and rate boxes stand further down.
    {1139, GroupBox,    "Audio Data",           225, 178, 513, 199, kCentre},
    {1153, GroupBox,    "Audio 1",              229, 192, 122,  85, 0},
    {1161, Static,      "Code",                 233, 203,  24,  10, 0},
    {1013, ComboBox,    nullptr,                267, 202,  70,  56, kFormatList},
    {1169, Static,      "Channel",              233, 218,  29,  10, 0},
    {1029, ComboBox,    nullptr,                267, 218,  70,  90, kChannel},
    {1154, GroupBox,    "Audio 2",              357, 192, 122,  84, 0},
    {1162, Static,      "Code",                 361, 203,  24,  10, 0},
    {1036, ComboBox,    nullptr,                395, 202,  70,  56, kFormatEdit},
    {1170, Static,      "Channel",              361, 218,  29,  10, 0},
    {1037, ComboBox,    nullptr,                395, 218,  70,  90, kChannel},
    {1155, GroupBox,    "Audio 3",              485, 192, 122,  84, 0},
    {1163, Static,      "Code",                 489, 203,  24,  10, 0},
    {1039, ComboBox,    nullptr,                523, 202,  70,  56, kFormatEdit},
    {1171, Static,      "Channel",              489, 218,  29,  10, 0},
    {1040, ComboBox,    nullptr,                523, 218,  70,  90, kChannel},
    {1156, GroupBox,    "Audio 4",              611, 192, 122,  84, 0},
    {1164, Static,      "Code",                 619, 205,  24,  10, 0},
    {1042, ComboBox,    nullptr,                651, 204,  70,  56, kFormatEdit},
    {1172, Static,      "Channel",              617, 219,  29,  10, 0},
    {1043, ComboBox,    nullptr,                651, 220,  70,  90, kChannel},
    {1157, GroupBox,    "Audio 5",              229, 283, 122,  84, 0},
    {1165, Static,      "Code",                 233, 296,  24,  10, 0},
    {1045, ComboBox,    nullptr,                267, 294,  70,  56, kFormatEdit},
    {1173, Static,      "Channel",              233, 311,  29,  10, 0},
    {1046, ComboBox,    nullptr,                267, 310,  70,  90, kChannel},
    {1158, GroupBox,    "Audio 6",              357, 283, 122,  84, 0},
    {1166, Static,      "Code",                 361, 296,  24,  10, 0},
    {1048, ComboBox,    nullptr,                395, 294,  70,  56, kFormatList},
    {1174, Static,      "Channel",              361, 309,  29,  10, 0},
    {1049, ComboBox,    nullptr,                395, 310,  70,  90, kChannel},
    {1159, GroupBox,    "Audio 7",              485, 283, 122,  84, 0},
    {1167, Static,      "Code",                 489, 296,  24,  10, 0},
    {1051, ComboBox,    nullptr,                521, 292,  70,  56, kFormatList},
    {1175, Static,      "Channel",              489, 309,  29,  10, 0},
    {1052, ComboBox,    nullptr,                521, 308,  70,  90, kChannel},
    {1160, GroupBox,    "Audio 8",              611, 283, 122,  84, 0},
    {1168, Static,      "Code",                 619, 296,  24,  10, 0},
    {1054, ComboBox,    nullptr,                651, 292,  70,  56, kFormatList},
    {1176, Static,      "Channel",              619, 310,  29,  10, 0},
    {1055, ComboBox,    nullptr,                651, 308,  70,  90, kChannel},

    // ---- "Advance": speaker allocation -------------------------------------------------------
    {1138, GroupBox,    "Speak",                 18, 134, 348,  40, kCentre},
    {1057, CheckBox,    "RLC/RRC",               26, 148,  44,  10, kTabStop},
    {1058, CheckBox,    "FLC/FRC",               80, 148,  44,  10, kTabStop},
    {1059, CheckBox,    "RC",                   136, 148,  24,  10, kTabStop},
    {1060, CheckBox,    "RL/RR",                178, 148,  36,  10, kTabStop},
    {1061, CheckBox,    "FC",                   228, 148,  24,  10, kTabStop},
    {1062, CheckBox,    "LFE",                  274, 148,  28,  10, kTabStop},
    {1063, CheckBox,    "FL/FR",                320, 148,  36,  10, kTabStop},
    {1064, PushButton,  "Default Setting",      463, 141,  68,  21, kDefault | kTabStop},
    // 1065 and 1194 are drawn in "EDID General Set", 1066 in "VESA Fomat".
    {1065, PushButton,  "Apply",                362,  45,  58,  18, kDefault | kTabStop},
    {1066, CheckBox,    "DVI",                   97, 343,  52,  12, kTabStop},

    // ---- "Advance": sample rates of descriptors 1..8 -----------------------------------------
    // Block n: "Freq (KHz)" group 1176+n, rate boxes 1075+7(n-1) to 1081+7(n-1).
    {1177, GroupBox,    "Freq (KHz)",           233, 232, 112,  39, 0},
    {1075, CheckBox,    "32",                   235, 243,  24,  10, kTabStop},
    {1076, CheckBox,    "44.1",                 259, 243,  32,  10, kTabStop},
    {1077, CheckBox,    "48",                   291, 243,  22,  10, kTabStop},
    {1078, CheckBox,    "88.2",                 313, 243,  29,  10, kTabStop},
    {1079, CheckBox,    "96",                   235, 256,  24,  10, kTabStop},
    {1080, CheckBox,    "175.4",                259, 255,  36,  10, kTabStop},
    {1081, CheckBox,    "192",                  302, 255,  28,  10, kTabStop},
    {1178, GroupBox,    "Freq (KHz)",           361, 232, 112,  39, 0},
    {1082, CheckBox,    "32",                   363, 243,  24,  10, kTabStop},
    {1083, CheckBox,    "44.1",                 387, 243,  32,  10, kTabStop},
    {1084, CheckBox,    "48",                   417, 243,  22,  10, kTabStop},
    {1085, CheckBox,    "88.2",                 440, 243,  29,  10, kTabStop},
    {1086, CheckBox,    "96",                   363, 256,  24,  10, kTabStop},
    {1087, CheckBox,    "175.4",                387, 256,  36,  10, kTabStop},
    {1088, CheckBox,    "192",                  427, 256,  28,  10, kTabStop},
    {1179, GroupBox,    "Freq (KHz)",           489, 232, 112,  39, 0},
    {1089, CheckBox,    "32",                   491, 243,  24,  10, kTabStop},
    {1090, CheckBox,    "44.1",                 515, 243,  32,  10, kTabStop},
    {1091, CheckBox,    "48",                   547, 243,  22,  10, kTabStop},
    {1092, CheckBox,    "88.2",                 569, 243,  29,  10, kTabStop},
    {1093, CheckBox,    "96",                   491, 256,  24,  10, kTabStop},
    {1094, CheckBox,    "175.4",                515, 256,  36,  10, kTabStop},
    {1095, CheckBox,    "192",                  553, 256,  28,  10, kTabStop},
    {1180, GroupBox,    "Freq (KHz)",           617, 232, 112,  39, 0},
    {1096, CheckBox,    "32",                   619, 243,  24,  10, kTabStop},
    {1097, CheckBox,    "44.1",                 643, 243,  32,  10, kTabStop},
    {1098, CheckBox,    "48",                   675, 243,  22,  10, kTabStop},
    {1099, CheckBox,    "88.2",                 697, 243,  29,  10, kTabStop},
    {1100, CheckBox,    "96",                   619, 256,  24,  10, kTabStop},
    {1101, CheckBox,    "175.4",                643, 256,  36,  10, kTabStop},
    {1102, CheckBox,    "192",                  681, 256,  28,  10, kTabStop},
    {1181, GroupBox,    "Freq (KHz)",           233, 323, 112,  39, 0},
    {1103, CheckBox,    "32",                   235, 334,  24,  10, kTabStop},
    {1104, CheckBox,    "44.1",                 259, 334,  32,  10, kTabStop},
    {1105, CheckBox,    "48",                   291, 334,  22,  10, kTabStop},
    {1106, CheckBox,    "88.2",                 313, 334,  29,  10, kTabStop},
    {1107, CheckBox,    "96",                   235, 347,  24,  10, kTabStop},
    {1108, CheckBox,    "175.4",                259, 347,  36,  10, kTabStop},
    {1109, CheckBox,    "192",                  297, 347,  28,  10, kTabStop},
    {1182, GroupBox,    "Freq (KHz)",           361, 323, 112,  39, 0},
    {1110, CheckBox,    "32",                   363, 334,  24,  10, kTabStop},
    {1111, CheckBox,    "44.1",                 387, 334,  32,  10, kTabStop},
    {1112, CheckBox,    "48",                   419, 334,  22,  10, kTabStop},
    {1113, CheckBox,    "88.2",                 440, 334,  29,  10, kTabStop},
    {1114, CheckBox,    "96",                   363, 347,  24,  10, kTabStop},
    {1115, CheckBox,    "175.4",                387, 347,  36,  10, kTabStop},
    {1116, CheckBox,    "192",                  427, 347,  28,  10, kTabStop},
    {1183, GroupBox,    "Freq (KHz)",           487, 323, 112,  39, 0},
    {1117, CheckBox,    "32",                   489, 334,  24,  10, kTabStop},
    {1118, CheckBox,    "44.1",                 513, 334,  32,  10, kTabStop},
    {1119, CheckBox,    "48",                   545, 334,  22,  10, kTabStop},
    {1120, CheckBox,    "88.2",                 566, 334,  29,  10, kTabStop},
    {1121, CheckBox,    "96",                   489, 347,  24,  10, kTabStop},
    {1122, CheckBox,    "175.4",                513, 347,  36,  10, kTabStop},
    {1123, CheckBox,    "192",                  553, 347,  28,  10, kTabStop},
    {1184, GroupBox,    "Freq (KHz)",           617, 323, 112,  39, 0},
    {1124, CheckBox,    "32",                   619, 334,  24,  10, kTabStop},
    {1125, CheckBox,    "44.1",                 643, 334,  32,  10, kTabStop},
    {1126, CheckBox,    "48",                   675, 334,  22,  10, kTabStop},
    {1127, CheckBox,    "88.2",                 697, 334,  29,  10, kTabStop},
    {1128, CheckBox,    "96",                   619, 347,  24,  10, kTabStop},
    {1129, CheckBox,    "175.4",                643, 347,  36,  10, kTabStop},
    {1130, CheckBox,    "192",                  681, 347,  28,  10, kTabStop},

    {1194, PushButton,  "Status",               280,  45,  58,  18, kTabStop},

    // ---- "General": HDMI port switch, outputs 1..4 -------------------------------------------
    // Output k: group box 1142+k, route label 1188+k, route buttons 1193+4k.. for inputs 1..4.
    {1141, GroupBox,    "HDMI Port Switch",      18, 151, 520, 122, kCentre},
    {1143, GroupBox,    "HDMI Output 1",         27, 162, 108,  98, kCentre},
    {1189, Static,      "1",                     42, 201,  73,  45, kCentre | kVCentre},
    {1197, PushButton,  "1",                     31, 173,  20,  19, kTabStop},
    {1198, PushButton,  "2",                     56, 173,  20,  19, kTabStop},
    {1199, PushButton,  "3",                     82, 173,  20,  19, kTabStop},
    {1200, PushButton,  "4",                    107, 173,  20,  19, kTabStop},
    {1144, GroupBox,    "HDMI Output 2",        159, 162, 108,  98, kCentre},
    {1190, Static,      "1",                    175, 201,  73,  45, kCentre | kVCentre},
    {1201, PushButton,  "1",                    163, 173,  20,  19, kTabStop},
    {1202, PushButton,  "2",                    187, 173,  20,  19, kTabStop},
    {1203, PushButton,  "3",                    212, 173,  20,  19, kTabStop},
    {1204, PushButton,  "4",                    238, 173,  20,  19, kTabStop},
    {1145, GroupBox,    "HDMI Output 3",        290, 162, 108,  98, kCentre},
    {1191, Static,      "1",                    305, 202,  73,  45, kCentre | kVCentre},
    {1205, PushButton,  "1",                    294, 173,  20,  19, kTabStop},
    {1206, PushButton,  "2",                    319, 173,  20,  19, kTabStop},
    {1207, PushButton,  "3",                    343, 173,  20,  19, kTabStop},
    {1208, PushButton,  "4",                    368, 173,  20,  19, kTabStop},
    {1146, GroupBox,    "HDMI Output 4",        423, 162, 108,  98, kCentre},
    {1192, Static,      "1",                    438, 202,  73,  45, kCentre | kVCentre},
    {1209, PushButton,  "1",                    427, 173,  20,  19, kTabStop},
    {1210, PushButton,  "2",                    451, 173,  20,  19, kTabStop},
    {1211, PushButton,  "3",                    476, 173,  20,  19, kTabStop},
    {1212, PushButton,  "4",                    502, 173,  20,  19, kTabStop},
};

// Three of the four rows carry fw::kNoId and cannot be told apart by id, so the version line is
// found by its position. Counted from zero the rows are icon, title, version line and button. A
// row inserted above the version line moves it to index 3, and kAboutVersionRow must then change
// too; a row added below leaves it alone. The layout has to fit the 235 by 55 box: the button
// reaches furthest right, to 178 + 50 = 228, and the icon furthest down, to 17 + 20 = 37.
constexpr fw::ControlSpec kAboutControls[] = {
    // id         kind        text                    x    y    cx   cy  style
    {fw::kNoId,  Icon,       nullptr,                11,  17,  20,  20, 0},  // resource 128
    {fw::kNoId,  Static,     "KORVEX 1.0 版",         40,  10, 119,   8, kNoPrefix | kGroup},
    // Row kAboutVersionRow: the program's and Qt's versions, set by CAboutDlg::OnInitDialog.
    {fw::kNoId,  Static,     nullptr,                40,  25, 119,   8, kGroup},
    {1,          PushButton, "确定",                 178,   7,  50,  14,
                                                    kDefault | kTabStop | kGroup},
};
// clang-format on

static_assert(std::size(kMainControls) == 184, "template 102 has 184 controls");
// Both counts are taken from the arrays at compile time, so a row lost or doubled in an edit stops
// the build. Two swapped rows keep the count and pass, although a swap can change the Tab order or
// part a combo from its label, so the order has to be checked by eye against the notes at the top.
// For this table the count also limits valid indexes to 0 through 3. A row added on purpose needs
// the number and the message changed together.
static_assert(std::size(kAboutControls) == 4, "template 100 has 4 controls");
// Both conditions are needed to single out the row. The icon in row 0 has a null text too but is
// not a Static, and the title in row 1 is a Static but has a text; row 2 alone meets both. If a
// row were inserted at the top, index 2 would hold the title, its text would not be null and the
// build would stop. The text must stay nullptr: an empty string literal is a valid pointer and
// would fail the check.
static_assert(kAboutControls[kAboutVersionRow].kind == Static &&
                  kAboutControls[kAboutVersionRow].text == nullptr,
              "the version line is the About box's empty static");

}  // namespace

// The tables above are private to this source file, so other code reaches the rows through this
// function. One table holds both pages, and a row has no field for its page: only the section
// comments tell. The pages overlap, for example "HDMI Output 1" covers x 27 to 135 and y 162 to
// 260, while "HDMI Fomat" covers x 27 to 91 and y 192 to 362. Code that shows one page must
// therefore hide the other by control id, and a new control has to be added to that code as well.
const fw::DialogTemplate& MainDialogTemplate() {
    // Built on the first call and reused afterwards; C++ lets just one thread run the
    // initialisation of a local static. The values are matched to fields by position, so swapping
    // 755 and 517 would still compile. They are the width and height in dialog units, which the
    // rows must stay within: the tab control reaches furthest right, to 7 + 738 = 745, and "EDID
    // Detail Setting" furthest down, to 124 + 263 = 387. Dialog units follow the font, so another
    // font or size rescales the window and its rows together.
    static const fw::DialogTemplate kTemplate{
        IDD_KORVEX_DIALOG,
        "KORVEX",
        755,
        517,
        "宋体",
        8,
        fw::ws::kSysMenu | fw::ws::kMinimizeBox | fw::ws::kMaximizeBox | fw::ws::kAppWindow,
        kMainControls,
    };
    // Every caller shares this one constant object, so nobody may delete it, and two calls return
    // the same address.
    return kTemplate;
}

// Works like MainDialogTemplate, with its own static object. The template is constant, so the
// version text never gets written into it: row kAboutVersionRow stays null here, and the text
// belongs to the control of the box that is open. Each opening therefore starts from the same
// empty line and has to fill it again.
const fw::DialogTemplate& AboutDialogTemplate() {
    // The font size is 9 here and 8 in the main window, so equal numbers in the two tables do not
    // mean equal sizes on screen: a height of 14 units comes out larger in this box. Of the main
    // window's four style flags only kSysMenu is used, so the box does not ask for minimise or
    // maximise buttons.
    static const fw::DialogTemplate kTemplate{
        IDD_ABOUTBOX, "关于 KORVEX", 235, 55, "宋体", 9, fw::ws::kSysMenu, kAboutControls,
    };
    return kTemplate;
}
