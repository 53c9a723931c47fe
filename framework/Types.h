// Message and parameter types of the dialog framework, and the numbers the program's
// handlers are keyed by. The numbers follow the classic desktop window-message values so
// that message tables read the same as the protocol documentation of the switch.
#pragma once

#include <cstdint>

namespace fw {

using Message = unsigned;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// Messages seen by Window::WindowProc.
inline constexpr Message kMsgSize = 0x0005;
inline constexpr Message kMsgPaint = 0x000F;
inline constexpr Message kMsgQueryDragIcon = 0x0037;
inline constexpr Message kMsgNotify = 0x004E;  // tab control notifications
inline constexpr Message kMsgCommand = 0x0111;
inline constexpr Message kMsgSysCommand = 0x0112;
inline constexpr Message kMsgTimer = 0x0113;
inline constexpr Message kMsgUser = 0x0400;

// Notification codes carried in the high half of a command's WParam.
inline constexpr unsigned kBnClicked = 0;
inline constexpr unsigned kCbnSelChange = 1;
// Tab control selection change, carried with kMsgNotify (WParam = control id).
inline constexpr unsigned kTcnSelChange = 0xFDDA;  // -550 as an unsigned 16-bit code

// System commands.
inline constexpr unsigned kScSize = 0xF000;
inline constexpr unsigned kScMove = 0xF010;
inline constexpr unsigned kScMinimize = 0xF020;
inline constexpr unsigned kScMaximize = 0xF030;
inline constexpr unsigned kScClose = 0xF060;
inline constexpr unsigned kScRestore = 0xF120;

// OnSize types.
inline constexpr unsigned kSizeRestored = 0;
inline constexpr unsigned kSizeMinimized = 1;
inline constexpr unsigned kSizeMaximized = 2;

// The dialog's OK and cancel commands.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

constexpr WParam MakeCommandWParam(int id, unsigned code) {
    return (static_cast<WParam>(code & 0xFFFFu) << 16) | static_cast<WParam>(id & 0xFFFF);
}
constexpr int CommandId(WParam w) {
    return static_cast<int>(w & 0xFFFFu);
}
constexpr unsigned CommandCode(WParam w) {
    return static_cast<unsigned>((w >> 16) & 0xFFFFu);
}

}  // namespace fw
