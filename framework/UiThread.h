// Synchronous hand-off of work from worker threads to the user-interface thread.
//
// A worker calls RunOnUiThread and blocks until the UI thread has run the job. The UI thread
// runs queued jobs from its event loop, and also while it waits in ServiceUntil: a UI thread that
// waits for a worker to stop keeps serving that worker's pending jobs, so the two can never
// deadlock on each other.
#pragma once

#include <chrono>
#include <functional>

namespace fw {

// Makes the calling thread the UI thread. Called once by the application (or a test's main)
// after the Qt application object exists.
void AttachUiThread();
bool IsUiThread();

// Runs job on the UI thread and returns when it has run. On the UI thread it runs at once.
void RunOnUiThread(const std::function<void()>& job);

// UI thread only: runs queued jobs until done() is true or the timeout passes; returns done().
// Workers that change what done() reads call WakeUiThread() afterwards.
bool ServiceUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds::max());
void WakeUiThread();

// UI thread only: runs the jobs queued so far.
void RunPendingUiJobs();

}  // namespace fw
