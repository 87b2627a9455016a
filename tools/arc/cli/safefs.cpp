/*
 * Checks and prints stored names, and does the file-system calls that unpacking needs through
 * descriptors rather than whole paths. SafeName and NameProblem gate each stored name before any
 * call uses it, and Shown escapes names for printing. OpenParent walks a checked name one folder
 * at a time from a root descriptor, refusing a link at each step, and OpenFolder builds on it.
 * RenameNoReplaceAt and LinkUnnamed put a finished file under its name without replacing what
 * stands there. WrittenThisRun is the only state shared across calls: one set of names for the
 * whole process.
 */
#include "safefs.h"

#include "cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace arc {

namespace {

// The length of the UTF-8 sequence at s[0..left), or 0 when it is not a
// valid one (overlong forms, surrogates and code points past U+10FFFF
// included); *code is set to its code point.
size_t Utf8Length(const unsigned char* s, size_t left, uint32_t* code)
{
    const unsigned char c = s[0];
    size_t n;
    uint32_t cp, least;
    if (c < 0x80)
        return *code = c, 1;
    // Lead bytes C0, C1 and F5 to FF are refused here: C0 and C1 could only start an overlong
    // two-byte form, and F5 and up a code point past U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF)
        n = 2, cp = c & 0x1F, least = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, cp = c & 0x0F, least = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, cp = c & 0x07, least = 0x10000;
    else
        return 0;
    if (left < n)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (s[i] & 0x3F);
    }
    // Overlong forms of the longer lengths pass the lead-byte test and are caught here: E0 80 80
    // gives cp 0, below least 0x800, so it is refused.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *code = cp;
    return n;
}

} // namespace

bool SafeName(const std::string& name)
{
    // The whole-name checks come first, so the part loop below may assume a non-empty name with no
    // leading slash.
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    // The loop runs up to size() inclusive, so a trailing slash yields a last, empty part: "a/b/"
    // and "a//b" are both refused.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::string c = name.substr(start, end - start);
        if (c.empty() || c == "." || c == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::string NameProblem(const std::string& name)
{
    if (!SafeName(name))
        return "not a plain relative name";
    if (name.size() > kMaxNameBytes)
        return "name longer than " + std::to_string(kMaxNameBytes) + " bytes";
    size_t start = 0;
    while (start < name.size()) {
        // npos is larger than any size, so min turns it into the end of the last part.
        size_t end = std::min(name.find('/', start), name.size());
        if (end - start > kMaxPartBytes)
            return "a part of the name is longer than " + std::to_string(kMaxPartBytes) + " bytes";
        start = end + 1;
    }
    return "";
}

std::string Shown(const std::string& name)
{
    std::string out;
    const auto escape = [&](unsigned char c) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        out += buf;
    };
    const unsigned char* s = reinterpret_cast<const unsigned char*>(name.data());
    for (size_t i = 0; i < name.size();) {
        uint32_t code = 0;
        const size_t n = Utf8Length(s + i, name.size() - i, &code);
        if (n == 0) {
            escape(s[i++]);
            continue;
        }
        // Example: a line break (0x0A) prints as \x0A, and U+0085 (bytes C2 85) prints byte by
        // byte as \xC2\x85.
        const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
        for (size_t k = 0; k < n; ++k)
            control ? escape(s[i + k]) : void(out += char(s[i + k]));
        i += n;
    }
    return out;
}

std::string TargetProblem(const std::string& target)
{
    if (target.empty() || target.find('\0') != std::string::npos)
        return "its target is not a link's text";
    if (target.size() > kMaxNameBytes)
        return "target longer than " + std::to_string(kMaxNameBytes) + " bytes";
    return "";
}

std::set<std::string>& WrittenThisRun()
{
    static std::set<std::string> names;
    return names;
}

bool RenameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to)
{
#ifdef SYS_renameat2
    // Only EINVAL and ENOSYS, where the flag or the call is not supported, fall through to the
    // link; EEXIST and other errors return false with errno set.
    if (syscall(SYS_renameat2, fromDir, from, toDir, to, 1u /* RENAME_NOREPLACE */) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // File systems without the flag: a hard link never replaces anything.
    if (linkat(fromDir, from, toDir, to, 0) != 0)
        return false;
    // The new name already exists at this point, so a failed unlink leaves an extra name rather
    // than a lost file; its result is ignored.
    unlinkat(fromDir, from, 0);
    return true;
}

UniqueFd OpenParent(int root, const std::string& name, std::string* leaf)
{
    // A duplicate of root, so the caller owns the descriptor returned and closing it leaves root
    // open.
    UniqueFd cur(fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!cur.Valid())
        return cur;
    size_t start = 0;
    for (;;) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) {
            *leaf = name.substr(start);
            return cur;
        }
        std::string c = name.substr(start, slash - start);
        // O_NOFOLLOW makes a link standing in place of a folder fail the open instead of leading
        // elsewhere.
        UniqueFd next(openat(cur.Get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid() && errno == ENOENT) {
            // EEXIST is accepted because the folder may have appeared after the open failed; the
            // reopen below either finds it or fails.
            if (mkdirat(cur.Get(), c.c_str(), 0755) != 0 && errno != EEXIST)
                return UniqueFd();
            next.Reset(openat(cur.Get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next.Valid())
            return next;
        cur = std::move(next);
        start = slash + 1;
    }
}

UniqueFd OpenFolder(int root, const std::string& name, bool create, bool* made)
{
    std::string leaf;
    UniqueFd dir = OpenParent(root, name, &leaf);
    if (!dir.Valid())
        return dir;
    *made = false;
    if (create) {
        if (mkdirat(dir.Get(), leaf.c_str(), 0700) == 0)
            *made = true;
        else if (errno != EEXIST)
            return UniqueFd();
    }
    return UniqueFd(openat(dir.Get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

timespec StoredTime(int64_t ns)
{
    timespec t;
    t.tv_sec = time_t(ns / 1000000000);
    t.tv_nsec = long(ns % 1000000000);
    // Division truncates toward zero, so times before 1970 leave a negative remainder: ns = -1
    // gives 0 s and -1 ns, normalised to -1 s and 999999999 ns.
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1000000000;
        t.tv_sec -= 1;
    }
    return t;
}

bool MakeDirs(const std::string& path)
{
    std::string acc;
    size_t start = 0;
    if (!path.empty() && path[0] == '/')
        acc = "/";
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string c = path.substr(start, end - start);
        // Empty parts, from doubled or trailing slashes, are skipped rather than passed to mkdir.
        if (!c.empty()) {
            acc += c;
            if (mkdir(acc.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
            acc += "/";
        }
        start = end + 1;
    }
    return true;
}

bool UnnamedFilesWork()
{
    // Computed once per process, so later changes to the environment are not seen.
    static const bool works = access("/proc/self/fd", X_OK) == 0 && !std::getenv("ARC_NO_UNNAMED");
    return works;
}

bool LinkUnnamed(int fd, int dirFd, const char* leaf)
{
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    // AT_SYMLINK_FOLLOW makes linkat act on the open file the /proc entry refers to, not on the
    // entry itself.
    return linkat(AT_FDCWD, proc, dirFd, leaf, AT_SYMLINK_FOLLOW) == 0;
}

} // namespace arc
