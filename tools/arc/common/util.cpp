/*
 * Encodes and decodes the archive's little-endian fixed-size integers, 7-bit variable-length
 * integers and length-prefixed strings. Reader walks a byte range and throws RunError on any read
 * past its end. Around these sit CRC-32 helpers taken from liblzma and zlib, and parsing of plain
 * and unit-suffixed sizes. File I/O loops retry on EINTR and turn every other failure into a
 * RunError naming the file.
 */
#include "util.h"

#include <sstream>

#include <lzma.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace arc {

bool g_verbose = false;

void Note(const std::string& text)
{
    if (g_verbose)
        std::printf("%s\n", text.c_str());
}

void PutU32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void PutU64(Bytes& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Seven bits per byte, low group first, with the high bit set on every byte but the last: 300
// gives 0xAC then 0x02. Values below 128 take one byte and a full 64-bit value takes ten.
void PutVar(Bytes& out, uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(uint8_t(v | 0x80));
        v >>= 7;
    }
    out.push_back(uint8_t(v));
}

// The length comes first as a variable integer, then the bytes with no terminator, so strings may
// hold zero bytes.
void PutStr(Bytes& out, std::string_view s)
{
    PutVar(out, s.size());
    out.insert(out.end(), s.begin(), s.end());
}

uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t GetU64(const uint8_t* p) { return uint64_t(GetU32(p)) | uint64_t(GetU32(p + 4)) << 32; }

void Reader::Fail() const { throw RunError(std::string("damaged ") + what_); }

uint8_t Reader::U8()
{
    if (p_ >= end_)
        Fail();
    return *p_++;
}

uint32_t Reader::U32() { return GetU32(Take(4)); }

uint64_t Reader::U64() { return GetU64(Take(8)); }

// Reads at most ten bytes (shifts 0 to 63). A tenth byte that still has its high bit set, or a
// range that ends mid-value, is reported as damage.
uint64_t Reader::Var()
{
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        uint8_t b = U8();
        v |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80))
            return v;
    }
    Fail();
}

std::string Reader::Str()
{
    uint64_t n = Var();
    // Checked while still 64-bit, so a length larger than size_t cannot wrap into a small one in
    // the cast below.
    if (n > Left())
        Fail();
    const uint8_t* p = Take(size_t(n));
    return std::string(reinterpret_cast<const char*>(p), size_t(n));
}

const uint8_t* Reader::Take(size_t n)
{
    if (n > Left())
        Fail();
    const uint8_t* p = p_;
    p_ += n;
    return p;
}

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) { return lzma_crc32(data, size, crc); }

uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t sizeB)
{
    // liblzma's CRC-32 is zlib's (the same polynomial and conditioning).
    return uint32_t(crc32_combine64(crcA, crcB, z_off64_t(sizeB)));
}

bool ParseUint(std::string_view text, uint64_t* value)
{
    // Eighteen digits at most keep v * 10 + digit below 2^64, so the loop needs no overflow check.
    // Signs, spaces and an empty text are refused.
    if (text.empty() || text.size() > 18)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + uint64_t(c - '0');
    }
    *value = v;
    return true;
}

bool ParseSize(std::string_view text, uint64_t* bytes)
{
    // The leading digits are the number and the rest is the unit, matched without regard to case:
    // "64mb" gives 64 and "mb", so 64 * 2^20 = 67108864 bytes.
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    uint64_t n;
    if (!ParseUint(text.substr(0, digits), &n))
        return false;
    std::string_view unit = text.substr(digits);
    uint64_t mul;
    if (unit.empty() || LowerAsciiEqual(unit, "b"))
        mul = 1;
    else if (LowerAsciiEqual(unit, "k") || LowerAsciiEqual(unit, "kb"))
        mul = 1ull << 10;
    else if (LowerAsciiEqual(unit, "m") || LowerAsciiEqual(unit, "mb"))
        mul = 1ull << 20;
    else if (LowerAsciiEqual(unit, "g") || LowerAsciiEqual(unit, "gb"))
        mul = 1ull << 30;
    else
        return false;
    // Totals above 2^50 bytes are refused. The test divides rather than multiplies, so the test
    // itself cannot overflow: with g, n may be at most 2^20.
    if (n > (uint64_t(1) << 50) / mul)
        return false;
    *bytes = n * mul;
    return true;
}

std::string SizeText(uint64_t bytes)
{
    char buf[64];
    // Plain bytes below 10 KB, then KB below 10 MB, so a shown figure has at least two digits:
    // 10240 reads as 10.0 KB.
    if (bytes < 10 * 1024)
        std::snprintf(buf, sizeof buf, "%llu bytes", (unsigned long long)bytes);
    else if (bytes < 10ull * 1024 * 1024)
        std::snprintf(buf, sizeof buf, "%.1f KB", bytes / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%.1f MB", bytes / 1048576.0);
    return buf;
}

bool LowerAsciiEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

static std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

Bytes ReadWholeFile(const std::string& path)
{
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        throw RunError(ErrnoText("cannot open " + path));
    Bytes out;
    uint8_t buf[1 << 16];
    for (;;) {
        // Reads until end of file in 64 KB pieces; an interrupted read is retried, not reported.
        ssize_t n = read(fd.Get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw RunError(ErrnoText("cannot read " + path));
        }
        if (n == 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

void WriteAll(int fd, const uint8_t* data, size_t size, const std::string& what)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw RunError(ErrnoText("cannot write " + what));
        }
        data += n;
        size -= size_t(n);
    }
}

void PWriteAll(int fd, const uint8_t* data, size_t size, uint64_t offset, const std::string& what)
{
    while (size > 0) {
        // Each partial write advances the offset as well, since pwrite does not move the file
        // position.
        ssize_t n = pwrite(fd, data, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw RunError(ErrnoText("cannot write " + what));
        }
        data += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
}

void PReadAll(int fd, uint8_t* data, size_t size, uint64_t offset, const std::string& what)
{
    while (size > 0) {
        ssize_t n = pread(fd, data, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw RunError(ErrnoText("cannot read " + what));
        }
        // Zero bytes before size is reached means the file is shorter than the caller expects,
        // which is reported as damage rather than as a read error.
        if (n == 0)
            throw RunError("damaged " + what + ": unexpected end");
        data += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
}

void WriteWholeFile(const std::string& path, const Bytes& data)
{
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid())
        throw RunError(ErrnoText("cannot create " + path));
    WriteAll(fd.Get(), data.data(), data.size(), path);
    // Without this check, a late write failure reported only at close would leave a short file
    // that is taken as whole.
    if (!fd.Close())
        throw RunError(ErrnoText("cannot write " + path));
}

std::vector<std::string> OptionWords(const std::vector<std::string>& texts)
{
    std::vector<std::string> words;
    for (const std::string& t : texts) {
        // Each text is split on its own, so words never join across texts: {"b 10m", "-m3"} gives
        // b, 10m, -m3.
        std::istringstream is(t);
        for (std::string w; is >> w;)
            words.push_back(w);
    }
    return words;
}

} // namespace arc
