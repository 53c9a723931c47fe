// A receiver of window messages. Every message to a window, from any thread, passes through its
// WindowProc on the user-interface thread; a sender on another thread waits until it has run.
#pragma once

#include "framework/Types.h"

class QWidget;

namespace fw {

class Window {
public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    virtual ~Window() = default;

    // The message procedure: sees every message first and returns DefWindowProc's result for
    // what it does not handle itself.
    virtual LResult WindowProc(Message message, WParam wParam, LParam lParam);
    virtual LResult DefWindowProc(Message message, WParam wParam, LParam lParam);

    // Any thread; returns when the UI thread has handled the message.
    LResult SendMessage(Message message, WParam wParam, LParam lParam);

    // The native widget, when the window has one (message boxes are centred on it).
    virtual QWidget* Widget() const { return nullptr; }
};

}  // namespace fw
