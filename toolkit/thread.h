// Worker threads: created suspended with a chosen stack size, started later,
// stopped by a terminate request that the thread body checks. The thread
// object may release itself when its body returns; a ThreadRef stays valid
// after that, so the UI can still ask "has it finished?" and wait for it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

// What the UI and the thread share; outlives the thread object.
struct ThreadState {
  std::atomic<bool> terminated{false};
  std::atomic<bool> finished{false};
  pthread_t handle{};
  bool joined = false;  // touched by the UI thread only
};

// A reference to a worker thread that is safe to use after the thread object
// has released itself.
class ThreadRef {
 public:
  ThreadRef() = default;
  explicit ThreadRef(std::shared_ptr<ThreadState> state) : state_(std::move(state)) {}
  explicit operator bool() const { return state_ != nullptr; }
  // Sets the terminate flag; the body sees it at its next check.
  void Terminate() const;
  bool Finished() const { return state_ && state_->finished; }
  // The size of the stack the system gave the thread; 0 once it has been
  // waited for, or when there is no thread.
  std::size_t StackSize() const;
  // On the UI thread: waits until the thread body has returned, serving
  // hand-overs meanwhile, then reaps the OS thread.
  void WaitFor() const;

 private:
  std::shared_ptr<ThreadState> state_;
};

class Thread {
 public:
  // Creates the OS thread, held until Start(). Throws std::runtime_error
  // "Failed to create new thread" when the system refuses.
  explicit Thread(std::size_t stack_size);
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void Start();
  // With this set, the object deletes itself once Execute() has returned.
  void SetFreeOnTerminate(bool on) { free_on_terminate_ = on; }
  ThreadRef Ref() const { return ThreadRef(state_); }

 protected:
  virtual void Execute() = 0;
  bool Terminated() const { return state_->terminated; }
  // Runs `call` on the UI thread and waits for it; rethrows what it throws.
  static void Synchronize(const std::function<void()>& call);

 private:
  static void* Body(void* self);
  std::shared_ptr<ThreadState> state_ = std::make_shared<ThreadState>();
  std::atomic<bool> free_on_terminate_{false};
  // Start() releases the thread; the body waits on this before Execute().
  pthread_mutex_t start_mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t start_cond_ = PTHREAD_COND_INITIALIZER;
  bool started_ = false;
};
