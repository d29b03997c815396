// A fixed set of worker threads and two queues: whole files, and the
// pictures of files already being converted. Workers take pictures first,
// so a file of thousands of frames is spread over every worker. A file that
// has handed on many pictures waits by encoding queued pictures itself, so
// it never blocks a worker the others need.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorkel::frontend {

class TaskPool {
public:
    explicit TaskPool(unsigned workers);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    using Task = std::function<void()>;
    void add_file(Task task);
    void add_picture(Task task);

    // Runs queued picture tasks on the calling thread until `done()` holds
    // (checked after each task and whenever a task ends elsewhere).
    void help_until(const std::function<bool()>& done);
    // Blocks until every task added so far has run.
    void wait_all();
    // Wakes helpers and waiters after a task's effect became visible.
    void notify();

private:
    void run_worker();
    bool take(Task& task, bool pictures_only);
    // Runs a task taken from a queue with the lock released, then counts it done.
    void run_taken(std::unique_lock<std::mutex>& lock, Task& task);

    std::mutex mutex_;
    // Two kinds of waiting, woken apart: an idle worker waits for a task
    // (one is woken per task added), while helpers and wait_all wait for
    // tasks to end. Waking every idle worker at every picture's start and
    // end kept a run of one large file at many workers mostly busy waking.
    std::condition_variable work_;
    std::condition_variable ended_;
    std::deque<Task> files_;
    std::deque<Task> pictures_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vorkel::frontend
