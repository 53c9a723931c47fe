/*
 * Answers a message box request either through the installed hook, on the caller's own thread, or
 * with a modal Qt box on the UI thread. Either way the caller is blocked until there is an answer.
 */
#include "framework/MessageBox.h"

#include <QMessageBox>
#include <QString>
#include <mutex>

#include "framework/Types.h"
#include "framework/UiThread.h"
#include "framework/Window.h"

namespace fw {
namespace {

std::mutex g_hookMutex;
MessageBoxHook g_hook;
std::string g_title = "korvex";

int ShowModal(Window* owner, const MessageBoxRequest& request) {
    QMessageBox box(request.flags & kMbIconStop ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QString::fromStdString(request.caption), QString::fromStdString(request.text),
                    QMessageBox::Ok, owner != nullptr ? owner->Widget() : nullptr);
    box.exec();
    return kIdOk;
}

}  // namespace

int MessageBox(Window* owner, const std::string& text, const char* caption, unsigned flags) {
    // Only a null caption falls back to the title; an empty string stays an empty caption.
    MessageBoxRequest request{text, caption != nullptr ? caption : ApplicationTitle(), flags,
                              owner != nullptr};
    // The hook is copied under the lock and called after its release, so a hook may itself call
    // MessageBox or SetMessageBoxHook without deadlocking.
    MessageBoxHook hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook)
        return hook(request);
    int result = kIdOk;
    // Widgets live on the UI thread; a worker waits here until the operator closes the box.
    RunOnUiThread([&] { result = ShowModal(owner, request); });
    return result;
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
    std::lock_guard lock(g_hookMutex);
    // After the swap the parameter holds the previous hook.
    std::swap(hook, g_hook);
    return hook;
}

const std::string& ApplicationTitle() {
    return g_title;
}
void SetApplicationTitle(std::string title) {
    g_title = std::move(title);
}

}  // namespace fw
