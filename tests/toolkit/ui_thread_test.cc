// The hand-over from a worker to the UI thread: calls run on the UI thread,
// in order, the worker waits for each, errors come back to the worker, and
// a UI thread waiting for the worker still serves it.
#include "toolkit/ui_thread.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/gui_test.h"
#include "toolkit/thread.h"

namespace {

TEST(UiThread, CallsRunOnTheUiThreadInOrderWhileTheWorkerWaits) {
  const std::thread::id ui = std::this_thread::get_id();
  std::vector<int> order;  // touched only on the UI thread
  std::atomic<bool> done{false};
  bool all_on_ui = true;
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      int seen = -1;
      RunOnUiThread([&] {
        all_on_ui = all_on_ui && std::this_thread::get_id() == ui;
        order.push_back(i);
        seen = i;
      });
      // The call has finished by the time the worker goes on.
      if (seen != i) ADD_FAILURE() << "call " << i << " had not run";
    }
    done = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }, 30000));
  worker.join();
  EXPECT_TRUE(all_on_ui);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(UiThread, AnErrorInTheCallIsRethrownInTheWorker) {
  std::string caught;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    try {
      RunOnUiThread([] { throw std::runtime_error("inside the update"); });
    } catch (const std::exception& e) {
      caught = e.what();
    }
    done = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }, 30000));
  worker.join();
  EXPECT_EQ(caught, "inside the update");
}

TEST(UiThread, WaitServingServesTheWorkerItWaitsFor) {
  std::atomic<bool> finished{false};
  int served = 0;
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) RunOnUiThread([&] { ++served; });
    finished = true;
    NotifyUiWaiters();
  });
  // No event loop runs here: only the wait itself can serve the worker.
  WaitServing([&] { return finished.load(); });
  worker.join();
  EXPECT_EQ(served, 50);
}

}  // namespace

namespace {

class Idle : public Thread {
 public:
  explicit Idle(std::size_t stack, std::atomic<bool>* destroyed = nullptr)
      : Thread(stack), destroyed_(destroyed) {}
  ~Idle() override {
    if (destroyed_) *destroyed_ = true;
  }

 protected:
  void Execute() override {}

 private:
  std::atomic<bool>* destroyed_;
};

TEST(WorkerThread, ARefusedThreadIsReportedWithItsMessage) {
  // No system grants a stack of a quarter of the address space.
  try {
    Idle refused(std::size_t{1} << 46);
    FAIL() << "the thread was created";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to create new thread");
  }
}

TEST(WorkerThread, ReleasesItselfAndCanStillBeWaitedFor) {
  std::atomic<bool> destroyed{false};
  auto* idle = new Idle(1 << 20, &destroyed);
  idle->SetFreeOnTerminate(true);
  ThreadRef ref = idle->Ref();
  EXPECT_FALSE(ref.Finished()) << "a thread that has not started has not finished";
  idle->Start();
  ASSERT_TRUE(PumpUntil([&] { return ref.Finished(); }, 30000));
  EXPECT_TRUE(destroyed) << "the thread object did not release itself";
  // The object is gone; the reference still works, as often as asked.
  ref.Terminate();
  ref.WaitFor();
  ref.WaitFor();
  EXPECT_EQ(ref.StackSize(), 0u);
}

}  // namespace
