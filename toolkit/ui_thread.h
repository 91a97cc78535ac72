// The hand-over from worker threads to the UI thread: a worker queues a call
// and blocks until the UI thread has run it. The UI thread serves the queue
// from every event loop (the main one, modal dialogs) and from WaitServing.
#pragma once

#include <functional>

// Marks the calling thread as the UI thread; done once at start-up.
void SetUiThread();
bool OnUiThread();

// From a worker: runs `call` on the UI thread and waits for it to finish.
// An exception thrown by `call` is rethrown here, in the worker. Called on
// the UI thread itself, it simply runs `call`.
void RunOnUiThread(const std::function<void()>& call);

// On the UI thread: runs every queued call now, in the order they came.
void ServeUiCalls();

// On the UI thread: blocks until `done()` holds, serving queued calls
// meanwhile so a worker waiting on one cannot deadlock with us. `done` is
// checked again after every NotifyUiWaiters() and every served call.
void WaitServing(const std::function<bool()>& done);

// From any thread: wakes WaitServing to check its condition again.
void NotifyUiWaiters();
