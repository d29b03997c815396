// A fixed set of worker threads and two queues: whole files, and the
// pictures of files already being converted. Workers take pictures first,
// so a file of thousands of frames is spread over every worker. A file that
// has handed on many pictures waits by encoding queued pictures itself, so
// it never blocks a worker the others need.
#pragma once

#include <condition_variable>
#include <cstddef>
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
    // Queues a picture. An idle worker is woken only once several pictures
    // are queued (kWakeAt), so it takes them in a row instead of waking for
    // each; workers already busy take them as they finish. What is queued
    // when a file waits for its pictures (help_until) is handed to the idle
    // workers then.
    void add_picture(Task task);

    // Runs queued picture tasks on the calling thread until `done()` holds
    // (checked after each task and whenever a task ends elsewhere), the
    // queued pictures shared with the idle workers first.
    void help_until(const std::function<bool()>& done);
    // Blocks until every task added so far has run.
    void wait_all();
    // Wakes helpers and waiters after a task's effect became visible.
    void notify();

    // Pictures queued before an idle worker is woken for them.
    static constexpr std::size_t kWakeAt = 8;

private:
    void run_worker();
    bool take(Task& task, bool pictures_only);
    // Runs a task taken from a queue with the lock released, then counts it done.
    void run_taken(std::unique_lock<std::mutex>& lock, Task& task);
    // Wakes as many idle workers as there are queued pictures for; called
    // with the lock held.
    void wake_for_pictures();

    std::mutex mutex_;
    // Three kinds of waiting, woken apart: an idle worker waits for a task
    // (one is woken per file added, and per kWakeAt pictures), helpers wait
    // for tasks to end, and wait_all for the last one to end. Waking every
    // idle worker at every picture's start and end kept a run of one large
    // file at many workers mostly busy waking; waking the thread in
    // wait_all at every picture's end cost a context switch a picture.
    std::condition_variable work_;
    std::condition_variable ended_;
    std::condition_variable idle_;
    std::deque<Task> files_;
    std::deque<Task> pictures_;
    std::size_t running_ = 0;
    std::size_t sleeping_ = 0;  // idle workers waiting on work_
    std::size_t helpers_ = 0;   // helpers waiting on ended_
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vorkel::frontend
