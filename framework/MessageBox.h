// Modal message boxes, callable from any thread: a caller off the UI thread waits until the
// box has been closed. Tests install a hook that records each box instead of showing it.
#pragma once

#include <functional>
#include <string>

namespace fw {

class Window;

inline constexpr unsigned kMbOk = 0x00;
inline constexpr unsigned kMbIconStop = 0x10;

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    unsigned flags = kMbOk;
    bool owned = false;  // shown over an owner window
};

// caption == nullptr shows the application title. Returns the id of the button pressed (kIdOk).
int MessageBox(Window* owner, const std::string& text, const char* caption, unsigned flags);

using MessageBoxHook = std::function<int(const MessageBoxRequest&)>;
// Replaces the modal box while set; pass nullptr to restore it. Returns the previous hook.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// The title of boxes without a caption of their own: the program file's base name.
const std::string& ApplicationTitle();
void SetApplicationTitle(std::string title);

}  // namespace fw
