#pragma once
// Independent jobs of one stage run side by side: the work of job i never
// depends on the thread that runs it or on the order the jobs finish, so
// the output is the same for any thread count.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace arc {

// Runs job(i) for i in [0, count) on up to `threads` threads (the caller's
// among them). An exception of a job is kept and the first one by index is
// thrown again once every thread has ended, so a refusal inside a thread is
// reported like one outside it.
template <class Job>
void ForEachIndex(size_t count, unsigned threads, Job&& job)
{
    std::vector<std::exception_ptr> errors(count);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < count;) {
            try {
                job(i);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < std::min<size_t>(std::max(threads, 1u), count); ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
    for (const std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
}

} // namespace arc
