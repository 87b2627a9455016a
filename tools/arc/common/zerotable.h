#pragma once
// A table that starts as zeros without being written: fresh anonymous
// memory comes as zero pages, so only the pages a stage touches cost
// anything. A table sized for a large window over a small input (a few
// kilobytes of a group's files under rep:512mb) then costs what it holds,
// not a clearing of all of it on every run.
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <new>

namespace arc {

template <typename T>
class ZeroTable {
public:
    ZeroTable() = default;
    ZeroTable(const ZeroTable&) = delete;
    ZeroTable& operator=(const ZeroTable&) = delete;
    ~ZeroTable() { Free(); }

    // count elements of zero bits; what the table held before goes. With
    // `huge`, the kernel is asked for huge pages, which spare most of the
    // TLB misses of random access over a large table.
    void Allocate(size_t count, bool huge = false)
    {
        Free();
        if (count > (size_t(1) << 60) / sizeof(T))
            throw std::bad_alloc();
        bytes_ = std::max<size_t>(count * sizeof(T), 4096);
        void* t = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (t == MAP_FAILED) {
            bytes_ = 0;
            throw std::bad_alloc();
        }
        if (huge)
            madvise(t, bytes_, MADV_HUGEPAGE);
        p_ = static_cast<T*>(t);
        count_ = count;
    }
    size_t size() const { return count_; }
    T* data() const { return p_; }
    T& operator[](size_t i) const { return p_[i]; }

private:
    void Free()
    {
        if (p_)
            munmap(p_, bytes_);
        p_ = nullptr;
        bytes_ = 0;
        count_ = 0;
    }
    T* p_ = nullptr;
    size_t bytes_ = 0;
    size_t count_ = 0;
};

} // namespace arc
