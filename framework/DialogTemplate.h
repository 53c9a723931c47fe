// Dialog templates as data: one row per control, positions and sizes in dialog units of the
// template's font. The framework builds one widget per row; rows that are tab stops are visited
// by Tab in the order in which they stand in the table.
#pragma once

#include <span>

namespace fw {

enum class ControlKind {
    GroupBox,
    Static,
    Icon,  // the application icon
    PushButton,
    CheckBox,
    RadioButton,
    ComboBox,
    Edit,
    Tab,
};

// Control styles.
namespace cs {
inline constexpr unsigned kTabStop = 1u << 0;
inline constexpr unsigned kGroup = 1u << 1;        // starts a group (radio buttons)
inline constexpr unsigned kDefault = 1u << 2;      // default push button
inline constexpr unsigned kSorted = 1u << 3;       // combo keeps its items sorted
inline constexpr unsigned kEditable = 1u << 4;     // combo with an edit field (else list only)
inline constexpr unsigned kCentre = 1u << 5;       // centred text or group-box title
inline constexpr unsigned kVCentre = 1u << 6;      // static text centred vertically
inline constexpr unsigned kSunken = 1u << 7;       // static text with a sunken edge
inline constexpr unsigned kBorder = 1u << 8;       // static text with a border
inline constexpr unsigned kRaisedFrame = 1u << 9;  // group box with a raised double border
inline constexpr unsigned kNoPrefix = 1u << 10;    // '&' shown as it is
inline constexpr unsigned kNoIntegralHeight = 1u << 11;  // combo list exactly the given height
}  // namespace cs

// Window styles.
namespace ws {
inline constexpr unsigned kSysMenu = 1u << 0;
inline constexpr unsigned kMinimizeBox = 1u << 1;
inline constexpr unsigned kMaximizeBox = 1u << 2;
inline constexpr unsigned kAppWindow = 1u << 3;  // own task-bar button
}  // namespace ws

inline constexpr int kNoId = -1;

struct ControlSpec {
    int id;  // kNoId for controls that no code addresses
    ControlKind kind;
    const char* text;  // UTF-8; nullptr for none
    int x, y, cx, cy;
    unsigned style;
};

struct DialogTemplate {
    int resourceId;
    const char* caption;  // UTF-8
    int cx, cy;
    const char* fontFace;  // UTF-8
    int fontPoints;
    unsigned windowStyle;
    std::span<const ControlSpec> controls;
};

}  // namespace fw
