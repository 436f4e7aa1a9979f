#pragma once
// The task runtime: one io_context run by one thread per logical processor, and a pool of
// blocking threads that grows on demand up to 512.
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

class Runtime {
 public:
  explicit Runtime(unsigned workers = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }

  // Runs `fn` as a task on a worker thread.
  void spawn(std::function<void()> fn);

  // Runs `fn` on the blocking pool.
  void spawn_blocking(std::function<void()> fn);

  // Runs `fn` on the blocking pool and answers its result (for tasks that wait for it).
  template <class F>
  auto blocking(F fn) -> std::future<decltype(fn())> {
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto fut = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return fut;
  }

  static constexpr unsigned kMaxBlocking = 512;

 private:
  void blocking_loop();

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> workers_;

  std::mutex pool_mu_;
  std::condition_variable pool_cv_;
  std::deque<std::function<void()>> pool_queue_;
  std::vector<std::thread> pool_threads_;
  unsigned pool_idle_ = 0;
  bool stopping_ = false;
};
