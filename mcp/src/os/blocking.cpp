#include "os/blocking.hpp"

#include <list>

namespace vantorra_mcp {

namespace {

struct Running {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> ended;
};

struct Registry {
  std::mutex mutex;
  std::list<Running> threads;

  // Joins what has ended; the caller holds the mutex.
  void reap() {
    for (auto it = threads.begin(); it != threads.end();) {
      if (it->ended->load()) {
        it->thread.join();
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
  }
};

// Never destroyed: threads still running at exit are left alone, not joined or terminated.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

void detail::start_blocking_thread(std::function<void()> body) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([body = std::move(body), ended]() mutable {
    {
      // The call and everything it holds are gone before the thread counts as ended.
      auto call = std::move(body);
      call();
    }
    ended->store(true);
  });
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.reap();
  r.threads.push_back(Running{std::move(thread), std::move(ended)});
}

bool blocking_calls_settled() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.reap();
  return r.threads.empty();
}

}  // namespace vantorra_mcp
