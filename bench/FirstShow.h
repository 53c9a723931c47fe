// Ends a start-up run when the first window has been painted: prints "shown <ns> <width>
// <height>" (the monotonic clock, the window's size in device pixels) on standard output and
// ends the window's modal run. Shared by the program's
// start-up harness and the minimal dialog it is compared with, so both stop at the same point.
#pragma once

#include <time.h>

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QWidget>
#include <cstdio>

namespace bench {

class FirstShowProbe : public QObject {
public:
    FirstShowProbe() { QCoreApplication::instance()->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_bSeen || event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        if (!window->isWindow())
            return false;
        m_bSeen = true;
        QCoreApplication::instance()->removeEventFilter(this);
        // Queued: runs once this paint, and the rest of the first frame, are done.
        QMetaObject::invokeMethod(
            window,
            [window] {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const qreal ratio = window->devicePixelRatio();
                std::printf("shown %lld %d %d\n",
                            static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec,
                            qRound(window->width() * ratio), qRound(window->height() * ratio));
                std::fflush(stdout);
                if (auto* dialog = qobject_cast<QDialog*>(window))
                    dialog->done(0);
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    bool m_bSeen = false;
};

}  // namespace bench
