#include "frontend/task_pool.h"

#include <algorithm>

namespace vorkel::frontend {

TaskPool::TaskPool(unsigned workers) {
    if (workers == 0) workers = 1;
    for (unsigned k = 0; k < workers; ++k) threads_.emplace_back([this] { run_worker(); });
}

TaskPool::~TaskPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    ended_.notify_all();
    idle_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void TaskPool::add_file(Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        files_.push_back(std::move(task));
    }
    work_.notify_one();
}

void TaskPool::add_picture(Task task) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pictures_.push_back(std::move(task));
        // With 7 pictures queued nobody is woken; the eighth, and each one added while at least 8
        // are queued, wakes one sleeper.
        wake = sleeping_ > 0 && pictures_.size() >= kWakeAt;
    }
    if (wake) work_.notify_one();
}

void TaskPool::wake_for_pictures() {
    const std::size_t wake = std::min(sleeping_, pictures_.size());
    for (std::size_t k = 0; k < wake; ++k) work_.notify_one();
}

bool TaskPool::take(Task& task, bool pictures_only) {
    if (!pictures_.empty()) {
        task = std::move(pictures_.front());
        pictures_.pop_front();
    } else if (!pictures_only && !files_.empty()) {
        task = std::move(files_.front());
        files_.pop_front();
    } else {
        return false;
    }
    // Counted under the same lock as the removal, so wait_all cannot see empty queues and a zero
    // count while a task is in hand.
    ++running_;
    return true;
}

void TaskPool::run_worker() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Task task;
        if (take(task, false)) {
            run_taken(lock, task);
            continue;
        }
        // Looked at only once take finds nothing, so tasks still queued at destruction run before
        // the threads end.
        if (stopping_) return;
        ++sleeping_;
        work_.wait(lock);
        --sleeping_;
    }
}

void TaskPool::run_taken(std::unique_lock<std::mutex>& lock, Task& task) {
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the pool counts it done
    lock.lock();
    --running_;
    if (helpers_ > 0) ended_.notify_all();
    if (running_ == 0 && files_.empty() && pictures_.empty()) idle_.notify_all();
}

void TaskPool::help_until(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_for_pictures();
    // done() runs with mutex_ held, so it must not call the pool's locking methods, or it would
    // deadlock.
    while (!done()) {
        Task task;
        if (take(task, true)) {
            run_taken(lock, task);
            continue;
        }
        // A picture queued meanwhile by another file is taken after the
        // next task ends.
        ++helpers_;
        ended_.wait(lock);
        --helpers_;
    }
}

void TaskPool::wait_all() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Pictures queued by a thread that will not help (fewer than wake a
    // worker) would otherwise wait for a worker nobody wakes.
    wake_for_pictures();
    idle_.wait(lock, [&] { return files_.empty() && pictures_.empty() && running_ == 0; });
}

void TaskPool::notify() {
    // Taking the lock orders the caller's change before the waiters' checks.
    { std::lock_guard<std::mutex> lock(mutex_); }
    ended_.notify_all();
}

}  // namespace vorkel::frontend
