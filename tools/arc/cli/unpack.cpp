// The commands x (unpack into -dp), t (test) and l (list). Every checksum
// is checked; nothing is written outside the output folder: absolute names,
// ".." and links on the way are refused.
#include "cli.h"

#include "../common/cache.h"
#include "../common/tempdir.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace arc {

bool SafeName(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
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

namespace {

constexpr size_t kMaxNameBytes = 4095; // a whole stored name (PATH_MAX less its NUL)
constexpr size_t kMaxPartBytes = 255;  // one folder or file name (NAME_MAX)
constexpr unsigned kDefaultThreads = 8; // x and t without -mt: at most this many blocks at once
// The hidden name of a half-written file where the file system has no
// unnamed files, and of a link made beside an older copy (random letters
// follow).
const char kPartPrefix[] = ".arc-part-";

// Why x refuses a stored name, or "" when it may be unpacked.
std::string NameProblem(const std::string& name)
{
    if (!SafeName(name))
        return "not a plain relative name";
    if (name.size() > kMaxNameBytes)
        return "name longer than " + std::to_string(kMaxNameBytes) + " bytes";
    size_t start = 0;
    while (start < name.size()) {
        size_t end = std::min(name.find('/', start), name.size());
        if (end - start > kMaxPartBytes)
            return "a part of the name is longer than " + std::to_string(kMaxPartBytes) + " bytes";
        start = end + 1;
    }
    return "";
}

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
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *code = cp;
    return n;
}

// Stored names as printed: control characters (a line break would add a
// line to the listing, an escape sequence would drive the terminal) are
// shown as \xHH a byte: C0 and DEL, C1 (U+0080 to U+009F, two bytes in
// UTF-8), and every byte that is not part of valid UTF-8 (a terminal
// taking the text as Latin-1 would read C1 codes in them).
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
        const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
        for (size_t k = 0; k < n; ++k)
            control ? escape(s[i + k]) : void(out += char(s[i + k]));
        i += n;
    }
    return out;
}

// Names of files and links that are also the folder of another entry (or
// an empty folder): no unpacking can make both, so t and x refuse the file
// or link. A link refused so is never made: nothing is written through it.
std::set<std::string> Clashes(const ArchiveScan& scan)
{
    // The plain names sorted (views of the entries, nothing copied): the
    // names below a folder F are those from F + "/" on that start with it,
    // which one search finds.
    std::vector<std::string_view> names, folders;
    for (const PartInfo& part : scan.parts) {
        for (const BlockEntry& b : part.blocks)
            for (const FileEntry& f : b.files)
                if (SafeName(f.name))
                    names.push_back(f.name);
        for (const FolderEntry& f : part.folders)
            if (SafeName(f.name)) {
                names.push_back(f.name);
                folders.push_back(f.name);
            }
        for (const LinkEntry& l : part.links)
            if (SafeName(l.name))
                names.push_back(l.name);
    }
    std::sort(names.begin(), names.end());
    std::sort(folders.begin(), folders.end());
    std::set<std::string> clashes;
    std::string below;
    const auto check = [&](const std::string& name) {
        below = name + '/';
        const auto it = std::lower_bound(names.begin(), names.end(), std::string_view(below));
        if ((it != names.end() && it->substr(0, below.size()) == below) ||
            std::binary_search(folders.begin(), folders.end(), std::string_view(name)))
            clashes.insert(name);
    };
    for (const PartInfo& part : scan.parts) {
        for (const BlockEntry& b : part.blocks)
            for (const FileEntry& f : b.files)
                check(f.name);
        for (const LinkEntry& l : part.links)
            check(l.name);
    }
    return clashes;
}

// The names this run has unpacked so far.
std::set<std::string>& WrittenThisRun()
{
    static std::set<std::string> names;
    return names;
}

// renameat that fails with EEXIST when the target exists, links included.
bool RenameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to)
{
#ifdef SYS_renameat2
    if (syscall(SYS_renameat2, fromDir, from, toDir, to, 1u /* RENAME_NOREPLACE */) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // File systems without the flag: a hard link never replaces anything.
    if (linkat(fromDir, from, toDir, to, 0) != 0)
        return false;
    unlinkat(fromDir, from, 0);
    return true;
}

// Opens (creating) the folders of `name` below root without following
// links; returns the folder's descriptor (invalid, errno set, on failure)
// and sets *leaf.
UniqueFd OpenParent(int root, const std::string& name, std::string* leaf)
{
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
        UniqueFd next(openat(cur.Get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid() && errno == ENOENT) {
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

// Opens the folder `name` below root without following links. With
// `create` the folder is made when missing (0700 until its own mode is set)
// and *made tells whether this call made it.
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
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1000000000;
        t.tv_sec -= 1;
    }
    return t;
}

// The empty folders of a part: made below root by x, their names checked by
// t. A folder that stood there before the run is left as it was; one made
// by this run gets its stored time and mode at the end (FinishFolders), when
// nothing more is written into it.
void UnpackFolders(const PartInfo& part, int root, bool write, std::map<std::string, FolderEntry>* made,
                   size_t* good, int* errors)
{
    for (const FolderEntry& f : part.folders) {
        std::string why = NameProblem(f.name);
        if (!why.empty()) {
            std::fprintf(stderr, "arc: refusing to make folder %s: %s\n", Shown(f.name).c_str(), why.c_str());
            ++*errors;
            continue;
        }
        if (write) {
            bool created = false;
            if (!OpenFolder(root, f.name, true, &created).Valid()) {
                std::fprintf(stderr, "arc: cannot make folder %s: %s\n", Shown(f.name).c_str(),
                             std::strerror(errno));
                ++*errors;
                continue;
            }
            // Stored again in a later part: the later time and mode win.
            if (created || made->count(f.name))
                (*made)[f.name] = f;
        }
        ++*good;
    }
}

// Why x refuses a stored link's target, or "": the text of a link is kept
// as it is (relative, absolute, leaving the output folder), but it must be
// one a link can hold.
std::string TargetProblem(const std::string& target)
{
    if (target.empty() || target.find('\0') != std::string::npos)
        return "its target is not a link's text";
    if (target.size() > kMaxNameBytes)
        return "target longer than " + std::to_string(kMaxNameBytes) + " bytes";
    return "";
}

// The symbolic links of the run, made by x once every file and folder is
// written, so that nothing is ever written through one; a name a later part
// stores as a file or folder is left to that entry, and of a name stored as
// a link in several parts the last copy is made. t checks the names and
// targets. Returns the links looked at.
size_t UnpackLinks(const ArchiveScan& scan, int root, bool write, const std::set<std::string>& clashes,
                   size_t* good, int* errors)
{
    std::map<std::string, size_t> lastOther; // name -> last part storing it as a file or folder
    std::map<std::string, std::pair<const LinkEntry*, size_t>> last;
    for (size_t i = 0; i < scan.parts.size(); ++i) {
        const PartInfo& part = scan.parts[i];
        for (const BlockEntry& b : part.blocks)
            for (const FileEntry& f : b.files)
                lastOther[f.name] = i;
        for (const FolderEntry& f : part.folders)
            lastOther[f.name] = i;
        for (const LinkEntry& l : part.links)
            last[l.name] = {&l, i};
    }
    size_t count = 0;
    for (const auto& [name, entry] : last) {
        const LinkEntry& l = *entry.first;
        const auto other = lastOther.find(name);
        if (other != lastOther.end() && other->second > entry.second)
            continue; // a newer file or folder of that name
        ++count;
        std::string why = NameProblem(name);
        if (why.empty() && clashes.count(name))
            why = "the name is also the folder of another entry";
        if (why.empty())
            why = TargetProblem(l.target);
        if (!why.empty()) {
            std::fprintf(stderr, "arc: refusing to make link %s: %s\n", Shown(name).c_str(), why.c_str());
            ++*errors;
            continue;
        }
        if (write) {
            std::string leaf;
            UniqueFd dir = OpenParent(root, name, &leaf);
            if (!dir.Valid()) {
                std::fprintf(stderr, "arc: cannot create the folder of %s: %s\n", Shown(name).c_str(),
                             std::strerror(errno));
                ++*errors;
                continue;
            }
            bool made = symlinkat(l.target.c_str(), dir.Get(), leaf.c_str()) == 0;
            int err = errno;
            struct stat there;
            // What this run wrote at the name (an older copy) is replaced;
            // a folder, or anything that stood there before, stays.
            if (!made && err == EEXIST && WrittenThisRun().count(name) &&
                fstatat(dir.Get(), leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(there.st_mode)) {
                for (int attempt = 0; attempt < 100 && !made; ++attempt) {
                    const std::string temp = kPartPrefix + RandomName(12);
                    if (symlinkat(l.target.c_str(), dir.Get(), temp.c_str()) != 0) {
                        err = errno;
                        if (err == EEXIST)
                            continue;
                        break;
                    }
                    made = renameat(dir.Get(), temp.c_str(), dir.Get(), leaf.c_str()) == 0;
                    err = errno;
                    if (!made) {
                        unlinkat(dir.Get(), temp.c_str(), 0);
                        break;
                    }
                }
            }
            if (!made) {
                if (err == EEXIST)
                    std::fprintf(stderr, "arc: %s: a file of that name exists; not overwritten\n",
                                 Shown(name).c_str());
                else
                    std::fprintf(stderr, "arc: cannot create link %s: %s\n", Shown(name).c_str(),
                                 std::strerror(err));
                ++*errors;
                continue;
            }
            timespec times[2];
            times[0].tv_sec = time(nullptr);
            times[0].tv_nsec = 0;
            times[1] = StoredTime(l.mtimeNs);
            utimensat(dir.Get(), leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
            WrittenThisRun().insert(name);
        }
        ++*good;
    }
    return count;
}

void FinishFolders(int root, const std::map<std::string, FolderEntry>& made)
{
    // Deeper folders first: a parent's own mode may close the way to them.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        bool created = false;
        UniqueFd fd = OpenFolder(root, it->first, false, &created);
        if (!fd.Valid())
            continue;
        fchmod(fd.Get(), mode_t(it->second.mode & 0777));
        timespec times[2];
        times[0].tv_sec = time(nullptr);
        times[0].tv_nsec = 0;
        times[1] = StoredTime(it->second.mtimeNs);
        futimens(fd.Get(), times);
    }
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

// Whether unnamed files (O_TMPFILE) can be given a name afterwards: that
// goes through /proc/self/fd, which a container may lack. ARC_NO_UNNAMED
// makes the run use named temporary files, as on a file system without
// them (for the tests).
bool UnnamedFilesWork()
{
    static const bool works = access("/proc/self/fd", X_OK) == 0 && !std::getenv("ARC_NO_UNNAMED");
    return works;
}

// Gives the unnamed file fd the name `leaf` in dirFd; false (errno EEXIST)
// when the name is taken, a link included.
bool LinkUnnamed(int fd, int dirFd, const char* leaf)
{
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, proc, dirFd, leaf, AT_SYMLINK_FOLLOW) == 0;
}

// Receives the unpacked bytes of one block and cuts them into its files.
class FileSink {
public:
    // Each file is written unnamed in its own folder (O_TMPFILE) and given
    // its name when whole, so a run killed outright leaves nothing among
    // the unpacked files; where the file system has no unnamed files, under
    // a hidden name nobody can guess beside it, removed when the run fails
    // or is stopped.
    FileSink(const BlockEntry& b, int root, bool write, const std::set<std::string>& clashes, int* errors)
        : b_(b), root_(root), write_(write), clashes_(clashes), errors_(errors)
    {
    }
    ~FileSink() { Abort(); }

    void Start()
    {
        while (idx_ < b_.files.size() && b_.files[idx_].size == 0) {
            Open();
            Close();
        }
        if (idx_ < b_.files.size())
            Open();
    }

    void Feed(const Bytes& data)
    {
        size_t off = 0;
        while (off < data.size()) {
            if (idx_ >= b_.files.size())
                throw RunError("damaged block: more data than its files");
            const FileEntry& f = b_.files[idx_];
            size_t take = size_t(std::min<uint64_t>(f.size - done_, data.size() - off));
            crc_ = Crc32(data.data() + off, take, crc_);
            if (fd_.Valid()) {
                try {
                    WriteAll(fd_.Get(), data.data() + off, take, f.name);
                } catch (const RunError& e) {
                    Report(e.what());
                    Abort();
                }
            }
            done_ += take;
            off += take;
            if (done_ == f.size) {
                Close();
                Start(); // the next file that holds data, past empty ones
            }
        }
    }

    // A chunk of t checked when it was packed: its files' shares by size and
    // CRC-32 (ReadBlock cut them at the files' ends, as Feed would).
    void Known(const std::vector<ChunkPiece>& pieces)
    {
        for (const ChunkPiece& piece : pieces) {
            assert(!write_); // x writes the files: it unpacks every chunk
            if (idx_ >= b_.files.size() || piece.size > b_.files[idx_].size - done_)
                throw RunError("damaged block: more data than its files");
            crc_ = Crc32Combine(crc_, piece.crc, piece.size);
            done_ += piece.size;
            if (done_ == b_.files[idx_].size) {
                Close();
                Start(); // the next file that holds data, past empty ones
            }
        }
    }

    // The block ended early (damaged data): what is still open is lost.
    void Finish()
    {
        if (idx_ < b_.files.size()) {
            for (size_t i = idx_; i < b_.files.size(); ++i)
                Report(Shown(b_.files[i].name) + ": not unpacked (damaged data)");
            Abort();
            idx_ = b_.files.size();
        }
    }

    size_t Good() const { return good_; }

private:
    void Report(const std::string& what)
    {
        std::fprintf(stderr, "arc: %s\n", what.c_str());
        ++*errors_;
    }

    void Open()
    {
        const FileEntry& f = b_.files[idx_];
        done_ = 0;
        crc_ = 0;
        // t refuses exactly what x refuses.
        std::string why = NameProblem(f.name);
        if (why.empty() && clashes_.count(f.name))
            why = "the name is also the folder of another entry";
        refused_ = !why.empty();
        if (refused_) {
            Report("refusing to write " + Shown(f.name) + ": " + why);
            return;
        }
        if (!write_)
            return;
        dir_ = OpenParent(root_, f.name, &leaf_);
        if (!dir_.Valid()) {
            Report("cannot create the folder of " + Shown(f.name) + ": " + std::strerror(errno));
            return;
        }
        unnamed_ = UnnamedFilesWork();
        if (unnamed_)
            fd_.Reset(openat(dir_.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (!fd_.Valid()) {
            unnamed_ = false;
            fd_ = CreateUniqueAt(dir_.Get(), kPartPrefix, O_WRONLY, 0600, &temp_);
            // A run stopped by a signal removes the half-written file.
            if (fd_.Valid())
                SetUndoUnlinkAt(dir_.Get(), temp_);
        }
        if (!fd_.Valid()) {
            Report("cannot create " + Shown(f.name) + ": " + std::strerror(errno));
            dir_.Reset();
        }
        if (fd_.Valid() && std::getenv("ARC_STOP_WHILE_UNPACKING"))
            raise(SIGSTOP); // lets the tests stop a run half-way
    }

    void Close()
    {
        const FileEntry& f = b_.files[idx_];
        bool ok = crc_ == f.crc && !refused_;
        if (crc_ != f.crc)
            Report(Shown(f.name) + ": checksum mismatch (damaged data)");
        if (fd_.Valid()) {
            if (ok) {
                fchmod(fd_.Get(), mode_t(f.mode & 0777));
                timespec times[2];
                times[0].tv_sec = time(nullptr);
                times[0].tv_nsec = 0;
                times[1] = StoredTime(f.mtimeNs);
                futimens(fd_.Get(), times);
            }
            // An unnamed file is named through a second descriptor, so that
            // closing the first still reports a write that did not reach
            // the disk.
            UniqueFd keep(unnamed_ ? fcntl(fd_.Get(), F_DUPFD_CLOEXEC, 0) : -1);
            struct stat written;
            const bool known = fstat(fd_.Get(), &written) == 0;
            if (!fd_.Close() && ok) {
                Report("cannot write " + Shown(f.name) + ": " + std::strerror(errno));
                ok = false;
            }
            if (ok && (!known || (unnamed_ && !keep.Valid()))) {
                Report("cannot create " + Shown(f.name) + ": " + std::strerror(errno));
                ok = false;
            }
            // Nothing that stood at the name before this run is replaced: a
            // file the user has there stays, and the run reports the clash.
            // A name stored again in a later part (a newer copy added by -u)
            // replaces what this run wrote for it.
            const bool again = WrittenThisRun().count(f.name) != 0;
            if (ok)
                ok = Place(f, keep.Get(), written, again);
            if (!ok && !unnamed_ && known)
                RemoveTemp(written);
            if (ok)
                WrittenThisRun().insert(f.name);
            ClearUndo();
            dir_.Reset();
        } else if (write_) {
            ok = false;
        }
        if (ok)
            ++good_;
        ++idx_;
    }

    // Gives the whole file its name: the unnamed one through `keep`, the
    // named one only while its temporary name is still the file written.
    bool Place(const FileEntry& f, int keep, const struct stat& written, bool again)
    {
        std::string from = unnamed_ ? std::string() : temp_;
        if (unnamed_) {
            if (!again && LinkUnnamed(keep, dir_.Get(), leaf_.c_str()))
                return true;
            if (again) {
                // A newer copy: named beside the old one first, then renamed
                // over it.
                from.clear();
                for (int attempt = 0; attempt < 100 && from.empty(); ++attempt) {
                    std::string name = kPartPrefix + RandomName(12);
                    if (LinkUnnamed(keep, dir_.Get(), name.c_str()))
                        from = name;
                    else if (errno != EEXIST)
                        break;
                }
                if (!from.empty())
                    SetUndoUnlinkAt(dir_.Get(), from);
            }
        } else {
            struct stat there;
            if (fstatat(dir_.Get(), temp_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
                there.st_dev != written.st_dev || there.st_ino != written.st_ino) {
                Report("cannot create " + Shown(f.name) + ": its temporary file was replaced");
                return false;
            }
        }
        bool done = !from.empty();
        if (done && again)
            done = renameat(dir_.Get(), from.c_str(), dir_.Get(), leaf_.c_str()) == 0;
        else if (done)
            done = RenameNoReplaceAt(dir_.Get(), from.c_str(), dir_.Get(), leaf_.c_str());
        if (done)
            return true;
        const int err = errno;
        if (unnamed_ && !from.empty())
            unlinkat(dir_.Get(), from.c_str(), 0);
        if (err == EEXIST && !again)
            Report(Shown(f.name) + ": a file of that name exists; not overwritten");
        else
            Report("cannot create " + Shown(f.name) + ": " + std::strerror(err));
        return false;
    }

    // Removes the named temporary file, when its name is still the file
    // written.
    void RemoveTemp(const struct stat& written)
    {
        struct stat there;
        if (fstatat(dir_.Get(), temp_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            there.st_dev == written.st_dev && there.st_ino == written.st_ino)
            unlinkat(dir_.Get(), temp_.c_str(), 0);
    }

    void Abort()
    {
        if (fd_.Valid()) {
            struct stat written;
            const bool known = fstat(fd_.Get(), &written) == 0;
            fd_.Reset();
            if (!unnamed_ && known)
                RemoveTemp(written);
            ClearUndo();
        }
        dir_.Reset();
    }

    const BlockEntry& b_;
    int root_;
    bool write_;
    const std::set<std::string>& clashes_;
    int* errors_;
    bool refused_ = false;
    bool unnamed_ = false; // fd_ is an O_TMPFILE file, not temp_
    size_t idx_ = 0, good_ = 0;
    uint64_t done_ = 0;
    uint32_t crc_ = 0;
    UniqueFd fd_, dir_;
    std::string leaf_, temp_;
};

// ---- blocks unpacked side by side -------------------------------------------

// A block as planned for the run: where it lies, the limit it is unpacked
// under when alone (-ld, or its default), and what it is expected to hold
// while it runs beside others.
struct BlockPlan {
    const PartInfo* part = nullptr;
    const BlockEntry* block = nullptr;
    uint64_t ownLimit = 0;
    uint64_t reserve = 0;
};

// Chunk heads read to find a block's largest chunk; a block of more chunks
// is planned as if one of them were as large as any chunk can be.
constexpr size_t kPlanHeads = 1024;
// Bytes a block is expected to use besides its stages' declared memory and
// its chunks: the smaller tables of filters that declare nothing.
constexpr uint64_t kPlanSlack = 16ull << 20;

// The memory a block is expected to need: what its stages declare (the
// last stage from the head of its stored stream where it can tell) and
// three of its largest chunk (one read, one being unpacked, one waiting to
// be written). Only a plan: the block is unpacked within it, and one that
// needs more is refused there and unpacked again alone under its own limit.
uint64_t BlockEstimate(int fd, const PartInfo& part, const BlockEntry& b, const Chain& chain)
{
    uint64_t maxRaw = 0;
    uint8_t peek[64];
    size_t peekSize = 0;
    size_t heads = 0;
    try {
        uint64_t pos = part.dataStart + b.offset;
        const uint64_t end = pos + b.length;
        while (end - pos >= kChunkHeadSize) {
            if (++heads > kPlanHeads) {
                maxRaw = kMaxChunkSize;
                break;
            }
            uint8_t head[kChunkHeadSize];
            PReadAll(fd, head, sizeof head, pos, "archive");
            pos += kChunkHeadSize;
            const uint64_t raw = GetU64(head), coded = GetU64(head + 8);
            if (coded > end - pos)
                break;
            maxRaw = std::max(maxRaw, std::min(std::max(raw, coded), kMaxChunkSize));
            if (heads == 1) {
                peekSize = size_t(std::min<uint64_t>(coded, sizeof peek));
                PReadAll(fd, peek, peekSize, pos, "archive");
            }
            pos += coded;
        }
    } catch (const RunError&) {
        // Unpacking the block reports what is wrong with it.
    }
    uint64_t need = kPlanSlack + 3 * maxRaw;
    for (size_t i = 0; i < chain.size(); ++i) {
        const Method* m = chain[i].method;
        uint64_t n = 0;
        if (i + 1 == chain.size() && m->headMemory && peekSize)
            n = m->headMemory(peek, peekSize);
        if (n == 0 && m->unpackMemory)
            n = m->unpackMemory(chain[i].options);
        need += std::min<uint64_t>(n, 1ull << 40);
    }
    return need;
}

BlockPlan PlanBlock(int fd, const PartInfo& part, const BlockEntry& b, const CommandLine& cl)
{
    BlockPlan p;
    p.part = &part;
    p.block = &b;
    Chain chain;
    try {
        if (!b.chain.empty())
            chain = ParseChain(b.chain);
    } catch (const UserError&) {
        // Refused when the block is unpacked; it holds nothing until then.
    }
    p.ownLimit = cl.memDecompressGiven ? cl.memDecompress : DefaultUnpackLimit();
    p.reserve = std::min(p.ownLimit, BlockEstimate(fd, part, b, chain));
    return p;
}

// A block beside others runs within its reservation, but its result is the
// one it has alone (it is unpacked again alone when the reservation falls
// short): what the shortcut knows of its chunks holds under its own limit.
class UnderOwnLimit : public DecodeShortcut {
public:
    UnderOwnLimit(const DecodeShortcut& shortcut, uint64_t ownLimit) : shortcut_(shortcut), ownLimit_(ownLimit) {}
    bool Known(const std::string& chain, const Bytes& coded, uint64_t rawSize,
               const std::vector<uint64_t>& pieceSizes, uint64_t, bool last,
               std::vector<uint32_t>* crcs) const override
    {
        return shortcut_.Known(chain, coded, rawSize, pieceSizes, ownLimit_, last, crcs);
    }

private:
    const DecodeShortcut& shortcut_;
    const uint64_t ownLimit_;
};

// Unpacks the blocks of the run on threads of their own, several at once,
// and hands each block's chunks over in the order of the archive. Blocks
// start in that order while the run's limit has room for what they are
// expected to hold (one that needs the whole limit runs alone), and no more
// than `threads` are under way ahead of the one being written. A block
// waits with its next unpacked chunk until that is taken, so what runs
// ahead of the writing is bounded by the reservations.
//
// A block unpacked beside others runs within its reservation. When it
// fails there (it needed more, or its data is damaged) and the reservation
// was less than its own limit, the blocks after it are stopped and it is
// unpacked again alone exactly as a single block is, its chunks handed over
// already skipped: its result, message included, is the one it has alone.
class SideBySide {
public:
    SideBySide(int fd, std::vector<BlockPlan> plan, unsigned threads, uint64_t limit, const StageEnv& alone,
               const std::string& what, const DecodeShortcut* shortcut)
        : fd_(fd), plan_(std::move(plan)), threads_(std::max(1u, threads)), limit_(limit), alone_(alone),
          what_(what), shortcut_(shortcut), runs_(plan_.size())
    {
        // Stages inside a block get the threads the blocks leave over.
        beside_ = alone;
        beside_.threads =
            std::max<unsigned>(1, threads_ / unsigned(std::min<size_t>(threads_, plan_.size())));
    }
    ~SideBySide() { StopFrom(0); }
    SideBySide(const SideBySide&) = delete;
    SideBySide& operator=(const SideBySide&) = delete;

    // Passes the unpacked chunks of block `index` (in archive order, each
    // block once) to sink, and those the shortcut knows to `known`; throws
    // what ReadBlock throws.
    void Read(size_t index, const std::function<void(const Bytes&)>& sink,
              const std::function<void(const std::vector<ChunkPiece>&)>& known)
    {
        // A block passed over without being read is stopped.
        {
            std::vector<std::unique_ptr<Run>> passed;
            std::unique_lock<std::mutex> lock(mu_);
            for (size_t i = 0; i < std::min(index, runs_.size()); ++i)
                if (runs_[i]) {
                    runs_[i]->stop = true;
                    passed.push_back(std::move(runs_[i]));
                }
            cv_.notify_all();
            lock.unlock();
            for (auto& r : passed)
                r->thread.join();
        }
        std::unique_lock<std::mutex> lock(mu_);
        current_ = index;
        for (;;) {
            StartMore();
            Run* run = runs_[index].get();
            if (run && !run->ready.empty()) {
                Handed chunk = std::move(run->ready.front());
                run->ready.pop_front();
                cv_.notify_all();
                lock.unlock();
                try {
                    if (chunk.known)
                        known(chunk.pieces);
                    else
                        sink(chunk.data);
                } catch (...) {
                    // The block is given up (as ReadBlock gives it up when
                    // its sink throws); the blocks after it start again.
                    StopFrom(index);
                    std::lock_guard<std::mutex> again(mu_);
                    started_ = index + 1;
                    throw;
                }
                lock.lock();
                continue;
            }
            if (run && run->finished)
                break;
            cv_.wait(lock);
        }
        std::unique_ptr<Run> run = std::move(runs_[index]);
        lock.unlock();
        run->thread.join();
        if (!run->error)
            return;
        if (!run->again)
            std::rethrow_exception(run->error);
        StopFrom(index + 1);
        const size_t skip = run->handed;
        size_t seen = 0;
        Note("  block " + std::to_string(index + 1) + ": unpacked again alone under its own limit");
        ReadBlock(
            fd_, *plan_[index].part, *plan_[index].block, alone_,
            [&](const Bytes& data) {
                if (seen++ >= skip)
                    sink(data);
            },
            what_, shortcut_,
            [&](const std::vector<ChunkPiece>& pieces) {
                if (seen++ >= skip)
                    known(pieces);
            });
    }

private:
    struct Stopped {};
    // A chunk handed over: its bytes, or the pieces of one the shortcut knew.
    struct Handed {
        Bytes data;
        std::vector<ChunkPiece> pieces;
        bool known = false;
    };
    struct Run {
        StageEnv env;
        std::thread thread;
        std::deque<Handed> ready; // unpacked chunks not yet taken (at most one)
        size_t handed = 0;        // chunks put into `ready` so far
        bool finished = false, stop = false;
        bool again = false; // failed within a reservation below its own limit
        std::exception_ptr error;
    };

    // Starts the next blocks while there is room; mu_ is held.
    void StartMore()
    {
        while (started_ < plan_.size() && started_ < current_ + threads_ && running_ < threads_) {
            const BlockPlan& p = plan_[started_];
            if (running_ > 0 && held_ + p.reserve > limit_)
                break;
            auto run = std::make_unique<Run>();
            if (p.reserve < p.ownLimit) {
                run->env = beside_;
                run->env.memDecompress = p.reserve;
                run->env.maxOutput = p.reserve;
            } else {
                run->env = alone_;
            }
            Note("  block " + std::to_string(started_ + 1) + ": " +
                 std::to_string((p.reserve + (1 << 20) - 1) >> 20) +
                 " MB held, under way beside it: " + std::to_string(running_));
            held_ += p.reserve;
            ++running_;
            Run* r = run.get();
            runs_[started_] = std::move(run);
            r->thread = std::thread(&SideBySide::Work, this, r, started_);
            ++started_;
        }
    }

    void Work(Run* r, size_t index)
    {
        const BlockPlan& p = plan_[index];
        std::exception_ptr error;
        const auto hand = [&](Handed chunk) {
            std::unique_lock<std::mutex> lock(mu_);
            cv_.wait(lock, [&] { return r->stop || r->ready.empty(); });
            if (r->stop)
                throw Stopped();
            r->ready.push_back(std::move(chunk));
            ++r->handed;
            cv_.notify_all();
        };
        std::optional<UnderOwnLimit> shortcut;
        if (shortcut_)
            shortcut.emplace(*shortcut_, p.ownLimit);
        try {
            ReadBlock(
                fd_, *p.part, *p.block, r->env,
                [&](const Bytes& data) {
                    hand({data, {}, false});
                },
                what_, shortcut ? &*shortcut : nullptr,
                [&](const std::vector<ChunkPiece>& pieces) {
                    hand({{}, pieces, true});
                });
        } catch (const Stopped&) {
        } catch (...) {
            error = std::current_exception();
        }
        std::unique_lock<std::mutex> lock(mu_);
        // The last chunk still counts against the limit until it is taken.
        cv_.wait(lock, [&] { return r->stop || r->ready.empty(); });
        r->error = error;
        r->again = error && p.reserve < p.ownLimit;
        r->finished = true;
        held_ -= p.reserve;
        --running_;
        cv_.notify_all();
    }

    // Stops the blocks from `first` on and waits for their threads; they
    // start again, from their beginning, when their turn comes.
    void StopFrom(size_t first)
    {
        std::vector<std::unique_ptr<Run>> stopped;
        {
            std::lock_guard<std::mutex> lock(mu_);
            for (size_t i = first; i < started_; ++i)
                if (runs_[i]) {
                    runs_[i]->stop = true;
                    stopped.push_back(std::move(runs_[i]));
                }
            started_ = std::min(started_, first);
            cv_.notify_all();
        }
        for (auto& r : stopped)
            r->thread.join();
    }

    const int fd_;
    const std::vector<BlockPlan> plan_;
    const unsigned threads_;
    const uint64_t limit_;
    const StageEnv alone_;
    StageEnv beside_;
    const std::string what_;
    const DecodeShortcut* const shortcut_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Run>> runs_; // by block; empty before it starts and once taken
    size_t started_ = 0;                     // blocks [0, started_) have been started
    size_t current_ = 0;                     // the block being handed over
    uint64_t held_ = 0;                      // the reservations of the blocks under way
    unsigned running_ = 0;
};

UniqueFd OpenArchive(const std::string& name)
{
    UniqueFd fd(open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        throw RunError("cannot open " + name + ": " + std::strerror(errno));
    return fd;
}

std::string TimeText(int64_t ns)
{
    time_t t = time_t(ns / 1000000000);
    tm parts;
    localtime_r(&t, &parts);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &parts);
    return buf;
}

} // namespace

int CommandExtract(const CommandLine& cl, bool writeFiles)
{
    const UniqueFd archive = OpenArchive(cl.archive);
    const int fd = archive.Get();
    flock(fd, LOCK_SH | LOCK_NB); // only advisory; a writer holds LOCK_EX
    // Every part's entries are kept for the run, within -ld (or the
    // default limit) together.
    ScanOptions options;
    options.memory = cl.memDecompressGiven ? cl.memDecompress : 0;
    ArchiveScan scan = ScanArchive(fd, cl.archive, options);
    int errors = 0;
    if (scan.tail == ArchiveScan::Damaged) {
        std::fprintf(stderr, "arc: %s: %s\n", cl.archive.c_str(), scan.problem.c_str());
        ++errors;
    } else if (scan.tail == ArchiveScan::Unfinished) {
        std::fprintf(stderr, "arc: %s: %s ignored (left by a run that did not finish)\n", cl.archive.c_str(),
                     scan.problem.c_str());
        if (!writeFiles)
            ++errors;
    }
    UniqueFd rootFd;
    std::string outDir = cl.outDir.empty() ? "." : cl.outDir;
    if (writeFiles) {
        if (!MakeDirs(outDir))
            throw RunError("cannot create " + outDir + ": " + std::strerror(errno));
        rootFd.Reset(open(outDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!rootFd.Valid())
            throw RunError("cannot open " + outDir + ": " + std::strerror(errno));
    }
    const int root = rootFd.Get();
    // Blocks are unpacked on -mtN threads, or one a core (up to
    // kDefaultThreads); stages inside a block get what the blocks leave.
    const unsigned threads =
        cl.threadsGiven ? cl.threads : std::clamp(std::thread::hardware_concurrency(), 1u, kDefaultThreads);
    StageEnv env;
    env.threads = threads;
    // -ld, or when it is not given, the default limit (ReadBlock), which
    // nothing in the archive raises.
    env.memDecompress = cl.memDecompressGiven ? cl.memDecompress : 0;
    // A chunk is held whole once unpacked, so one larger than -ld needs more
    // than -ld, however few bytes it was packed to.
    env.maxOutput = cl.memDecompressGiven ? cl.memDecompress : 0;
    // Outside programs' files lie in a folder of this run in the private
    // work folder, never among the unpacked files; those of runs killed
    // outright go first.
    RemoveStaleWorkFolders();
    TempDir stageWork;
    env.workDir = stageWork.path();
    // t takes a chunk that the packing run's -t unpacked and checked, when
    // the job's cache (ARC_CACHE_DIR) says so, from what it learnt then; x
    // writes the files, so it unpacks every chunk.
    std::unique_ptr<ChunkCache> cache = writeFiles ? nullptr : ChunkCache::FromEnvironment(false);
    const auto known = [&](const std::vector<ChunkPiece>& pieces, FileSink& sink) {
        Note("  cache: chunk verified when packed; not decoded again");
        sink.Known(pieces);
    };
    std::unique_ptr<SideBySide> side;
    size_t blockCount = 0;
    for (const PartInfo& part : scan.parts)
        blockCount += part.blocks.size();
    if (threads > 1 && blockCount > 1) {
        std::vector<BlockPlan> plan;
        // The blocks under way together keep within -ld, or within the
        // default limit: what one of them alone may use.
        uint64_t limit = cl.memDecompressGiven ? cl.memDecompress : 0;
        for (const PartInfo& part : scan.parts)
            for (const BlockEntry& b : part.blocks) {
                plan.push_back(PlanBlock(fd, part, b, cl));
                limit = std::max(limit, plan.back().ownLimit);
            }
        side =
            std::make_unique<SideBySide>(fd, std::move(plan), threads, limit, env, cl.archive, cache.get());
    }
    size_t blockIndex = 0;
    const std::set<std::string> clashes = Clashes(scan);
    size_t files = 0, good = 0, folders = 0, goodFolders = 0;
    uint64_t bytes = 0;
    std::map<std::string, FolderEntry> made;
    for (const PartInfo& part : scan.parts) {
        for (const BlockEntry& b : part.blocks) {
            FileSink sink(b, root, writeFiles, clashes, &errors);
            files += b.files.size();
            for (const FileEntry& f : b.files)
                bytes += f.size;
            try {
                sink.Start();
                const auto feed = [&](const Bytes& data) { sink.Feed(data); };
                const auto checked = [&](const std::vector<ChunkPiece>& pieces) { known(pieces, sink); };
                if (side)
                    side->Read(blockIndex, feed, checked);
                else
                    ReadBlock(fd, part, b, env, feed, cl.archive, cache.get(), checked);
            } catch (const RunError& e) {
                std::fprintf(stderr, "arc: %s\n", e.what());
                ++errors;
            } catch (const std::bad_alloc&) {
                std::fprintf(stderr, "arc: damaged data (impossible size)\n");
                ++errors;
            }
            ++blockIndex;
            sink.Finish();
            good += sink.Good();
        }
        folders += part.folders.size();
        UnpackFolders(part, root, writeFiles, &made, &goodFolders, &errors);
    }
    size_t goodLinks = 0;
    const size_t links = UnpackLinks(scan, root, writeFiles, clashes, &goodLinks, &errors);
    if (root >= 0)
        FinishFolders(root, made);
    rootFd.Reset();
    std::string folderText;
    if (folders)
        folderText = ", " + std::to_string(goodFolders) + " of " + std::to_string(folders) + " empty folders";
    if (links)
        folderText += ", " + std::to_string(goodLinks) + " of " + std::to_string(links) + " links";
    std::printf("%s %zu of %zu files (%llu bytes)%s%s\n", writeFiles ? "Unpacked" : "Tested", good, files,
                (unsigned long long)bytes, folderText.c_str(), errors ? ", with errors" : "");
    return errors ? 1 : 0;
}

int CommandList(const CommandLine& cl)
{
    // Each part is listed as it is read, so only one part's record is held
    // at a time (within -ld, or the default limit).
    size_t files = 0;
    uint64_t bytes = 0;
    int n = 0;
    ScanOptions options;
    options.memory = cl.memDecompressGiven ? cl.memDecompress : 0;
    options.onPart = [&](const PartInfo& part) {
        ++n;
        std::printf("Part %d, written %s, %llu bytes\n", n, TimeText(part.createdNs).c_str(),
                    (unsigned long long)(part.end - part.start));
        for (const BlockEntry& b : part.blocks) {
            std::printf("  Method %s\n", b.chain.empty() ? "stored" : Shown(b.chain).c_str());
            for (const FileEntry& f : b.files) {
                std::printf("%14llu  %s  %s\n", (unsigned long long)f.size, TimeText(f.mtimeNs).c_str(),
                            Shown(f.name).c_str());
                ++files;
                bytes += f.size;
            }
        }
        // Empty folders: no size column, so no reader takes them for files.
        for (const FolderEntry& f : part.folders)
            std::printf("  Folder %s  %s/\n", TimeText(f.mtimeNs).c_str(), Shown(f.name).c_str());
        // Links: no size column either; the target after " -> ".
        for (const LinkEntry& l : part.links)
            std::printf("  Link   %s  %s -> %s\n", TimeText(l.mtimeNs).c_str(), Shown(l.name).c_str(),
                        Shown(l.target).c_str());
    };
    ArchiveScan scan = ScanArchive(OpenArchive(cl.archive).Get(), cl.archive, options);
    std::printf("%zu files, %llu bytes, %d parts, archive %llu bytes\n", files, (unsigned long long)bytes, n,
                (unsigned long long)scan.fileSize);
    if (scan.tail != ArchiveScan::Clean) {
        std::fprintf(stderr, "arc: %s: %s\n", cl.archive.c_str(), scan.problem.c_str());
        return scan.tail == ArchiveScan::Damaged ? 1 : 0;
    }
    return 0;
}

} // namespace arc
