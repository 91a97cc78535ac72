/*
 * Runs a body on a POSIX thread that is created by the constructor but held on a condition
 * variable until Start(). The thread object, its ThreadRefs and the running Body share one
 * ThreadState, so the finished flag outlives an object that deletes itself. WaitFor serves queued
 * calls until that flag is set, and only then joins.
 */
#include "toolkit/thread.h"

#include <stdexcept>

#include "toolkit/toolkit_texts.h"
#include "toolkit/ui_thread.h"

void ThreadRef::Terminate() const {
  if (state_) state_->terminated = true;
}

std::size_t ThreadRef::StackSize() const {
  if (!state_ || state_->joined) return 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(state_->handle, &attr) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

void ThreadRef::WaitFor() const {
  if (!state_ || state_->joined) return;
  WaitServing([this] { return state_->finished.load(); });
  pthread_join(state_->handle, nullptr);
  state_->joined = true;
}

Thread::Thread(std::size_t stack_size) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, stack_size);
  if (rc == 0) rc = pthread_create(&state_->handle, &attr, &Thread::Body, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error(toolkit_texts::kThreadCreateFailed);
}

Thread::~Thread() {
  pthread_cond_destroy(&start_cond_);
  pthread_mutex_destroy(&start_mutex_);
}

void Thread::Start() {
  pthread_mutex_lock(&start_mutex_);
  started_ = true;
  pthread_cond_signal(&start_cond_);
  pthread_mutex_unlock(&start_mutex_);
}

void Thread::Synchronize(const std::function<void()>& call) { RunOnUiThread(call); }

void* Thread::Body(void* arg) {
  auto* self = static_cast<Thread*>(arg);
  // The OS thread may get here while the object is still being constructed; holding it until
  // Start() keeps the virtual Execute() from running before the derived part exists.
  pthread_mutex_lock(&self->start_mutex_);
  while (!self->started_) pthread_cond_wait(&self->start_cond_, &self->start_mutex_);
  pthread_mutex_unlock(&self->start_mutex_);

  // An error escaping the body ends the thread silently.
  try {
    self->Execute();
  } catch (...) {
  }
  // Copied first because the delete destroys state_; finished is set after it, so whoever sees the
  // flag knows a self-releasing object is gone.
  std::shared_ptr<ThreadState> state = self->state_;
  if (self->free_on_terminate_) delete self;
  state->finished = true;
  NotifyUiWaiters();
  return nullptr;
}
