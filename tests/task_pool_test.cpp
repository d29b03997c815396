// The worker pool on its own: every task runs once whatever the number of
// workers, a file waiting for its pictures runs them itself when no worker
// is free, workers take pictures before files, and a helper wakes for what
// ends elsewhere. A task here only counts or records; the pool's own
// waiting is what is tested, so no test sleeps. A wake-up missed leaves a
// wait that never returns: each test has a deadline of its own.
#include "frontend/task_pool.h"

#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorkel {
namespace {

using frontend::TaskPool;

// Far beyond what the tasks here take, however loaded the machine.
constexpr int kDeadlineSeconds = 30;

// Files of several sizes, each handing on its pictures and waiting for
// them as vorkel-extract's files do: none, fewer than wake a worker, just
// enough, and many more. Every task runs exactly once, and a file's
// pictures have all run when its wait ends.
TEST(TaskPool, EveryTaskRunsOnceAtEachNumberOfWorkers) {
    const testing::Deadline deadline(kDeadlineSeconds);
    const std::size_t pictures_per_file[] = {0, 1, TaskPool::kWakeAt - 1, TaskPool::kWakeAt, 5 * TaskPool::kWakeAt + 3};
    constexpr int kRounds = 4;  // files of each size
    for (const unsigned workers : {0u, 1u, 2u, 3u, 8u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        struct File {
            std::size_t pictures = 0;
            std::atomic<int> runs{0};
            std::unique_ptr<std::atomic<int>[]> picture_runs;
            std::atomic<std::size_t> done{0};
            bool all_done_at_wait_end = false;
        };
        std::vector<std::unique_ptr<File>> files;
        for (int round = 0; round < kRounds; ++round) {
            for (const std::size_t n : pictures_per_file) {
                auto f = std::make_unique<File>();
                f->pictures = n;
                f->picture_runs = std::make_unique<std::atomic<int>[]>(n);
                files.push_back(std::move(f));
            }
        }
        {
            TaskPool pool(workers);
            for (const auto& f : files) {
                File* file = f.get();
                pool.add_file([&pool, file] {
                    ++file->runs;
                    for (std::size_t k = 0; k < file->pictures; ++k) {
                        pool.add_picture([file, k] {
                            ++file->picture_runs[k];
                            ++file->done;
                        });
                    }
                    pool.help_until([file] { return file->done.load() == file->pictures; });
                    bool all = true;
                    for (std::size_t k = 0; k < file->pictures; ++k) all = all && file->picture_runs[k].load() == 1;
                    file->all_done_at_wait_end = all;
                });
            }
            pool.wait_all();
            for (std::size_t i = 0; i < files.size(); ++i) {
                const File& f = *files[i];
                SCOPED_TRACE("file " + std::to_string(i) + " of " + std::to_string(f.pictures) + " pictures");
                EXPECT_EQ(f.runs.load(), 1);
                EXPECT_TRUE(f.all_done_at_wait_end);
                for (std::size_t k = 0; k < f.pictures; ++k) EXPECT_EQ(f.picture_runs[k].load(), 1) << "picture " << k;
            }
        }
    }
}

// With one worker, and that one busy with the file, nobody else can run the
// file's pictures: its wait runs them on its own thread instead of waiting
// for a worker that never comes.
TEST(TaskPool, AFileWithNoFreeWorkerRunsItsOwnPictures) {
    const testing::Deadline deadline(kDeadlineSeconds);
    for (const std::size_t n : {std::size_t{1}, TaskPool::kWakeAt, 3 * TaskPool::kWakeAt + 1}) {
        SCOPED_TRACE(std::to_string(n) + " pictures");
        TaskPool pool(1);
        std::thread::id file_thread;
        std::mutex mutex;
        std::vector<std::thread::id> picture_threads;
        pool.add_file([&] {
            file_thread = std::this_thread::get_id();
            for (std::size_t k = 0; k < n; ++k) {
                pool.add_picture([&] {
                    std::lock_guard<std::mutex> lock(mutex);
                    picture_threads.push_back(std::this_thread::get_id());
                });
            }
            pool.help_until([&] {
                std::lock_guard<std::mutex> lock(mutex);
                return picture_threads.size() == n;
            });
        });
        pool.wait_all();
        ASSERT_EQ(picture_threads.size(), n);
        for (const std::thread::id id : picture_threads) EXPECT_EQ(id, file_thread);
        EXPECT_NE(file_thread, std::this_thread::get_id());
    }
}

// Workers take queued pictures before the next file, so the pictures of a
// file already being converted are spread over the workers before another
// file is started.
TEST(TaskPool, PicturesAreTakenBeforeFiles) {
    const testing::Deadline deadline(kDeadlineSeconds);
    TaskPool pool(1);
    std::vector<std::string> order;  // one worker: tasks never overlap
    pool.add_file([&] {
        order.push_back("first file");
        for (const char* p : {"picture 1", "picture 2", "picture 3"}) {
            pool.add_picture([&order, p] { order.push_back(p); });
        }
    });
    pool.add_file([&] { order.push_back("second file"); });
    pool.wait_all();
    EXPECT_EQ(order, (std::vector<std::string>{"first file", "picture 1", "picture 2", "picture 3", "second file"}));
}

// wait_all waits for every task added so far, also pictures queued by a
// thread of no file (too few to wake a worker, and nobody helping) while
// every worker is idle, and pictures a file hands on and does not wait for.
TEST(TaskPool, WaitAllRunsEveryQueuedTask) {
    const testing::Deadline deadline(kDeadlineSeconds);
    for (const unsigned workers : {1u, 3u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        TaskPool pool(workers);
        // Idle workers: a first round waited for puts them to sleep.
        std::atomic<int> runs{0};
        pool.add_file([&] { ++runs; });
        pool.wait_all();
        pool.add_picture([&] { ++runs; });
        pool.wait_all();
        EXPECT_EQ(runs.load(), 2);
        pool.add_file([&] {
            ++runs;
            for (int k = 0; k < 3; ++k) pool.add_picture([&] { ++runs; });
        });
        pool.wait_all();
        EXPECT_EQ(runs.load(), 2 + 1 + 3);
    }
}

// A helper with no picture to take waits, and wakes for what ends
// elsewhere: a file finished on a worker, or a change another thread makes
// known with notify(). Either missed, help_until would never return.
TEST(TaskPool, AHelperWakesForWhatEndsElsewhere) {
    const testing::Deadline deadline(kDeadlineSeconds);
    for (const unsigned workers : {1u, 4u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        TaskPool pool(workers);
        std::atomic<bool> file_done{false};
        pool.add_file([&] { file_done = true; });
        pool.help_until([&] { return file_done.load(); });
        EXPECT_TRUE(file_done.load());

        std::atomic<bool> flag{false};
        std::thread other([&] {
            flag = true;
            pool.notify();
        });
        pool.help_until([&] { return flag.load(); });
        other.join();
        EXPECT_TRUE(flag.load());
        pool.wait_all();
    }
}

}  // namespace
}  // namespace vorkel
