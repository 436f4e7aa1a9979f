/*
 * Runs an io_context on a fixed set of worker threads, and a blocking pool fed from a queue under
 * pool_mu_. The work guard keeps io_.run from returning while idle; the destructor drops it, stops
 * the context, then wakes and joins both sets of threads.
 */
#include "base/runtime.h"

#include "base/report.h"

#include <boost/asio/post.hpp>

Runtime::Runtime(unsigned workers) : guard_(boost::asio::make_work_guard(io_)) {
  // hardware_concurrency may report 0, hence at least one worker.
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < workers; ++i)
    workers_.emplace_back([this] {
      for (;;) {
        try {
          io_.run();
          return;
        } catch (...) {
          // a task that threw must not take the worker with it
          report_caught_once("runtime: a worker task failed");
        }
      }
    });
}

Runtime::~Runtime() {
  guard_.reset();
  io_.stop();
  {
    std::lock_guard<std::mutex> lk(pool_mu_);
    stopping_ = true;
  }
  pool_cv_.notify_all();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  for (auto& t : pool_threads_)
    if (t.joinable()) t.join();
}

void Runtime::spawn(std::function<void()> fn) { boost::asio::post(io_, std::move(fn)); }

void Runtime::spawn_blocking(std::function<void()> fn) {
  std::lock_guard<std::mutex> lk(pool_mu_);
  pool_queue_.push_back(std::move(fn));
  // A thread is added only when queued tasks outnumber idle threads and fewer than kMaxBlocking
  // exist; otherwise one sleeper is woken.
  if (pool_queue_.size() > pool_idle_ && pool_threads_.size() < kMaxBlocking)
    pool_threads_.emplace_back([this] { blocking_loop(); });
  else
    pool_cv_.notify_one();
}

void Runtime::blocking_loop() {
  std::unique_lock<std::mutex> lk(pool_mu_);
  for (;;) {
    while (pool_queue_.empty() && !stopping_) {
      ++pool_idle_;
      pool_cv_.wait(lk);
      --pool_idle_;
    }
    // Once stopping, queued tasks are still drained before the thread returns.
    if (stopping_ && pool_queue_.empty()) return;
    auto fn = std::move(pool_queue_.front());
    pool_queue_.pop_front();
    // The lock is released while the task runs so others can queue and take work meanwhile.
    lk.unlock();
    try {
      fn();
    } catch (...) {
      report_caught_once("runtime: a blocking task failed");
    }
    lk.lock();
  }
}
