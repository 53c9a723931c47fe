/*
 * Passes jobs from worker threads to the UI thread through one queue under one mutex. A worker
 * queues the address of an entry on its own stack and sleeps until that entry is done; the UI
 * thread drains the queue from a posted event-loop call or from within ServiceUntil. One condition
 * variable serves both directions, so each wait tests its own predicate. AttachUiThread has to run
 * first: until then no thread counts as the UI thread.
 */
#include "framework/UiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace fw {
namespace {

struct Job {
    const std::function<void()>* work;
    bool done = false;
};

struct Hub {
    std::mutex mutex;
    std::condition_variable changed;  // a job queued, a job done, or a worker woke the UI
    std::deque<Job*> queue;
    std::thread::id uiThread;
    bool wakePosted = false;  // an event-loop call to RunPendingUiJobs is on its way
    unsigned wakeCount = 0;
};

Hub& TheHub() {
    static Hub hub;
    return hub;
}

}  // namespace

void AttachUiThread() {
    std::lock_guard lock(TheHub().mutex);
    TheHub().uiThread = std::this_thread::get_id();
}

bool IsUiThread() {
    std::lock_guard lock(TheHub().mutex);
    return TheHub().uiThread == std::this_thread::get_id();
}

void RunOnUiThread(const std::function<void()>& job) {
    if (IsUiThread()) {
        job();
        return;
    }
    Hub& hub = TheHub();
    Job entry{&job};
    std::unique_lock lock(hub.mutex);
    hub.queue.push_back(&entry);
    hub.changed.notify_all();
    // One posted call drains every job queued until it runs: a burst costs one wake-up.
    if (!hub.wakePosted && QCoreApplication::instance() != nullptr) {
        hub.wakePosted = true;
        QMetaObject::invokeMethod(QCoreApplication::instance(), &RunPendingUiJobs,
                                  Qt::QueuedConnection);
    }
    hub.changed.wait(lock, [&] { return entry.done; });
}

void RunPendingUiJobs() {
    Hub& hub = TheHub();
    std::unique_lock lock(hub.mutex);
    // Cleared before the drain, so a job queued from here on may post another call, which at worst
    // finds the queue empty.
    hub.wakePosted = false;
    while (!hub.queue.empty()) {
        Job* job = hub.queue.front();
        hub.queue.pop_front();
        // The job runs without the lock, so it can call RunOnUiThread or WakeUiThread itself, and
        // workers can go on queueing.
        lock.unlock();
        (*job->work)();
        lock.lock();
        // The entry must not be touched once the lock is next released: its worker may then return
        // and destroy it.
        job->done = true;
        hub.changed.notify_all();
    }
}

void WakeUiThread() {
    Hub& hub = TheHub();
    std::lock_guard lock(hub.mutex);
    ++hub.wakeCount;
    hub.changed.notify_all();
}

bool ServiceUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    Hub& hub = TheHub();
    const bool bounded = timeout != std::chrono::milliseconds::max();
    // Adding milliseconds::max() to the clock could overflow, so an unbounded wait gets a dummy
    // deadline that is not used.
    const auto deadline = std::chrono::steady_clock::now() + (bounded ? timeout : timeout.zero());
    for (;;) {
        unsigned seen = 0;
        {
            // Taken before done() is read, so a wake-up after that read is never missed.
            std::lock_guard lock(hub.mutex);
            seen = hub.wakeCount;
        }
        RunPendingUiJobs();
        if (done())
            return true;
        std::unique_lock lock(hub.mutex);
        auto woken = [&] { return !hub.queue.empty() || hub.wakeCount != seen; };
        if (bounded) {
            if (!hub.changed.wait_until(lock, deadline, woken)) {
                // Released so that the last done(), like the one above, runs without the lock and
                // may take it.
                lock.unlock();
                return done();
            }
        } else {
            hub.changed.wait(lock, woken);
        }
    }
}

}  // namespace fw
