#include "toolkit/ui_thread.h"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

struct Request {
  const std::function<void()>* call;
  std::exception_ptr error;
  bool done = false;
};

std::mutex mutex;
std::condition_variable changed;  // a request queued or done, or a waiter notified
std::deque<Request*> queue;
std::thread::id ui_thread_id;
bool ui_thread_set = false;

gboolean ServeFromLoop(gpointer) {
  ServeUiCalls();
  return G_SOURCE_REMOVE;
}

}  // namespace

void SetUiThread() {
  std::lock_guard<std::mutex> lock(mutex);
  ui_thread_id = std::this_thread::get_id();
  ui_thread_set = true;
}

bool OnUiThread() {
  std::lock_guard<std::mutex> lock(mutex);
  return ui_thread_set && ui_thread_id == std::this_thread::get_id();
}

void RunOnUiThread(const std::function<void()>& call) {
  if (OnUiThread()) {
    call();
    return;
  }
  Request request{&call, nullptr};
  {
    std::unique_lock<std::mutex> lock(mutex);
    queue.push_back(&request);
    changed.notify_all();
  }
  // Wakes the UI thread's main context, whichever loop is running it.
  g_idle_add_full(G_PRIORITY_DEFAULT, ServeFromLoop, nullptr, nullptr);
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [&] { return request.done; });
  if (request.error) std::rethrow_exception(request.error);
}

void ServeUiCalls() {
  for (;;) {
    Request* request;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (queue.empty()) return;
      request = queue.front();
      queue.pop_front();
    }
    std::exception_ptr error;
    try {
      (*request->call)();
    } catch (...) {
      error = std::current_exception();
    }
    // Handed over under the lock, leaving no reference here: the worker is
    // then the only owner and frees the error itself.
    std::lock_guard<std::mutex> lock(mutex);
    request->error = std::move(error);
    request->done = true;
    changed.notify_all();
  }
}

void WaitServing(const std::function<bool()>& done) {
  for (;;) {
    ServeUiCalls();
    std::unique_lock<std::mutex> lock(mutex);
    if (done()) return;
    if (queue.empty()) changed.wait(lock);
  }
}

void NotifyUiWaiters() {
  std::lock_guard<std::mutex> lock(mutex);
  changed.notify_all();
}
