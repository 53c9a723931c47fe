/*
 * Carries a message to the virtual WindowProc on the UI thread and its result back to the sender;
 * the base class handles nothing and answers 0.
 */
#include "framework/Window.h"

#include "framework/UiThread.h"

namespace fw {

LResult Window::WindowProc(Message message, WParam wParam, LParam lParam) {
    return DefWindowProc(message, wParam, lParam);
}

LResult Window::DefWindowProc(Message, WParam, LParam) {
    return 0;
}

LResult Window::SendMessage(Message message, WParam wParam, LParam lParam) {
    LResult result = 0;
    RunOnUiThread([&] { result = WindowProc(message, wParam, lParam); });
    return result;
}

}  // namespace fw
