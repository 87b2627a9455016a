#pragma once
// Small helpers shared by every part of the archiver: errors, byte buffers,
// variable-length integers, checksums, sizes and file access.
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace arc {

using Bytes = std::vector<uint8_t>;

// Bad input from the user (unknown switch, bad method, missing compressor):
// a message, exit status 2, nothing written.
struct UserError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A run that could not be completed (unreadable file, full disk, damaged
// archive, failed test): exit status 1, nothing written or kept.
struct RunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Little-endian fixed-size and LEB128 variable-size integers.
void PutU32(Bytes& out, uint32_t v);
void PutU64(Bytes& out, uint64_t v);
void PutVar(Bytes& out, uint64_t v);
void PutStr(Bytes& out, std::string_view s);
uint32_t GetU32(const uint8_t* p);
uint64_t GetU64(const uint8_t* p);

// Reads values from a byte range; any read past the end throws RunError with
// the given context ("damaged ...").
class Reader {
public:
    Reader(const uint8_t* data, size_t size, const char* what) : p_(data), end_(data + size), what_(what) {}
    explicit Reader(const Bytes& b, const char* what) : Reader(b.data(), b.size(), what) {}
    uint8_t U8();
    uint32_t U32();
    uint64_t U64();
    uint64_t Var();
    std::string Str();
    const uint8_t* Take(size_t n);
    size_t Left() const { return size_t(end_ - p_); }
    bool AtEnd() const { return p_ == end_; }
    [[noreturn]] void Fail() const;

private:
    const uint8_t* p_;
    const uint8_t* end_;
    const char* what_;
};

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
inline uint32_t Crc32(const Bytes& b) { return Crc32(b.data(), b.size()); }
// The CRC-32 of A followed by B, from the CRC-32 of each and B's size (bytes).
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t sizeB);

// The words of a method's free-text options ("b 10m -e TPAQ", "-m3 -t4"),
// split at white space.
std::vector<std::string> OptionWords(const std::vector<std::string>& texts);

// "64mb", "64M", "1gb", "512kb", "4096" (bytes), "92%"-free. Returns false
// when the text is not a size.
bool ParseSize(std::string_view text, uint64_t* bytes);
bool ParseUint(std::string_view text, uint64_t* value);
std::string SizeText(uint64_t bytes); // "12.3 MB" for messages

bool LowerAsciiEqual(std::string_view a, std::string_view b);

// Owns one file descriptor and closes it when it goes, so that no way out of
// a function (a throw included) leaves one open. Closing keeps errno, which
// the caller may still be about to report.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int Release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the one held (if any) and holds fd instead.
    void Reset(int fd = -1)
    {
        if (fd_ >= 0) {
            int err = errno;
            ::close(fd_);
            errno = err;
        }
        fd_ = fd;
    }
    // Closes now; false (errno set) when close itself failed, which is where
    // some file systems first report a write that did not reach the disk.
    bool Close()
    {
        int fd = Release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_ = -1;
};

// Whole-file helpers; errors throw RunError naming the file. WriteWholeFile
// makes a new file (0600): a name already taken, a link included, fails.
Bytes ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const Bytes& data);
void WriteAll(int fd, const uint8_t* data, size_t size, const std::string& what);
void PWriteAll(int fd, const uint8_t* data, size_t size, uint64_t offset, const std::string& what);
void PReadAll(int fd, uint8_t* data, size_t size, uint64_t offset, const std::string& what);

// Progress and notes printed under -di (to stdout).
extern bool g_verbose;
void Note(const std::string& text);

} // namespace arc
