/*
 * Wraps POSIX calls for the file work the program needs: recursive file and link listings, copies
 * and moves that never overwrite, probes for free names and readable files, deletion of trees, and
 * CRLF text files. Each walk reads a folder completely, sorts the names by bytes and only then
 * descends, so results come in a stable order. Links are never followed inside a walk: entries are
 * examined with AT_SYMLINK_NOFOLLOW and opened with O_NOFOLLOW relative to the already open
 * folder. Paths go through Qt's file-name encoding at each public function, most of which refuse
 * an empty path first. Failures come back as false, -1, or an empty or partial result.
 */
#include "platform/filesystem.h"
#include "platform/ownedfd.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
// The renameat2 flag value for headers that do not define it; the kernel may still reject the
// call, and RenameNoReplace handles that.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace platform {
namespace {

// Qt's local file-name encoding; QFile::decodeName reverses it for the names handed back.
QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// Names in one folder, split into regular files and real subfolders (links
// are neither), each sorted by the bytes of the name.
void ReadFolder(const QByteArray& dir, std::vector<QByteArray>* files, std::vector<QByteArray>* dirs)
{
    DIR* d = opendir(dir.constData());
    // A folder that cannot be opened simply contributes no entries.
    if (!d)
        return;
    while (dirent* entry = readdir(d)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st;
        // An entry that vanished or cannot be examined after readdir is skipped.
        if (fstatat(dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode))
            files->push_back(name);
        else if (S_ISDIR(st.st_mode))
            dirs->push_back(name);
    }
    closedir(d);
    // QByteArray compares bytes as unsigned chars, which is byte order.
    std::sort(files->begin(), files->end());
    std::sort(dirs->begin(), dirs->end());
}

// Lists a folder's files before descending into any of its subfolders. For example, files a and z
// beside folder b give a, z, and then b's contents. Hidden files are always listed; hidden
// subfolders are entered only with enterHidden.
void Walk(const QByteArray& dir, bool enterHidden, QStringList* out)
{
    std::vector<QByteArray> files;
    std::vector<QByteArray> dirs;
    ReadFolder(dir, &files, &dirs);
    // Avoids a double slash when dir is "/".
    const QByteArray prefix = dir.endsWith('/') ? dir : dir + '/';
    for (const QByteArray& name : files)
        out->append(QFile::decodeName(prefix + name));
    for (const QByteArray& name : dirs) {
        if (!enterHidden && name.startsWith('.'))
            continue;
        Walk(prefix + name, enterHidden, out);
    }
}

// The links below the open folder dir (taken over), path the names before
// ("" or ending in "/").
void LinksIn(int dir, const QByteArray& path, QList<FoundLink>* out)
{
    // fdopendir takes over the descriptor on success; on failure it is closed here so it does not
    // leak.
    DIR* d = fdopendir(dir);
    if (!d) {
        close(dir);
        return;
    }
    std::vector<QByteArray> links, dirs;
    while (dirent* entry = readdir(d)) {
        const QByteArray name(entry->d_name);
        struct stat st;
        if (name == "." || name == ".." || fstatat(dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(st.st_mode))
            links.push_back(name);
        else if (S_ISDIR(st.st_mode))
            dirs.push_back(name);
    }
    std::sort(links.begin(), links.end());
    std::sort(dirs.begin(), dirs.end());
    for (const QByteArray& name : links) {
        // A target is at most PATH_MAX bytes; one that fills the buffer is
        // longer than any link the system makes.
        QByteArray target(4096, '\0');
        // readlinkat does not add a terminator and returns the length, which truncate applies
        // below.
        const ssize_t n = readlinkat(dirfd(d), name.constData(), target.data(), size_t(target.size()));
        if (n < 0 || n >= target.size())
            continue;
        target.truncate(n);
        out->append({QFile::decodeName(path + name), target});
    }
    for (const QByteArray& name : dirs) {
        // Each subfolder is opened relative to this one without following links, and the recursive
        // call takes the descriptor over.
        const int sub = openat(dirfd(d), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0)
            LinksIn(sub, path + name + '/', out);
    }
    closedir(d);
}

QStringList List(const QString& dir, bool enterHidden)
{
    QStringList out;
    if (dir.isEmpty())
        return out;
    // The path is made absolute first, so every listed name is absolute.
    Walk(Native(QDir(dir).absolutePath()), enterHidden, &out);
    return out;
}

int RawRenameNoReplace(const char* from, const char* to)
{
#ifdef SYS_renameat2
    // With RENAME_NOREPLACE the call fails with EEXIST when `to` exists, instead of replacing it.
    return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool CopyData(int in, int out)
{
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = read(in, buffer, sizeof buffer);
        // Interrupted reads and writes are retried rather than treated as errors.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        const char* p = buffer;
        // Short writes continue from where they stopped; a write returning 0 counts as failure,
        // which keeps the loop from spinning forever.
        while (got > 0) {
            ssize_t put = write(out, p, static_cast<size_t>(got));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            p += put;
            got -= put;
        }
    }
}

// Copies the regular file `from` to a new file `to` (O_EXCL: never an
// existing one), with its permission bits (no set-id bits) and times; flushes to disk when
// asked. A failed copy leaves no file at `to`.
bool CopyNew(const QByteArray& from, const QByteArray& to, bool flush)
{
    Fd in(open(from.constData(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        return false;
    struct stat st;
    if (fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // O_EXCL means the copy only ever creates `to`, so the unlink on failure below can only remove
    // the copy's own file; the process umask still applies to the mode.
    Fd out(open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
    if (out.fd < 0)
        return false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // Times are set after the data, because writing the data would update the modification time.
    bool ok = CopyData(in.fd, out.fd) && futimens(out.fd, times) == 0;
    if (ok && flush)
        ok = fsync(out.fd) == 0;
    // The result of close is checked too, since a delayed write error can first appear there.
    const int closed = close(out.fd);
    out.fd = -1;
    if (!ok || closed != 0) {
        unlink(to.constData());
        return false;
    }
    return true;
}

// Opens a real folder below parentFd for deleting what it holds, never through
// a link. A folder without read or search permission for its owner (as some
// archives unpack them) is given it first: it is ours to delete.
int OpenFolderToDelete(int parentFd, const char* name)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(parentFd, name, flags);
    // Only a permission refusal is retried; any other error, such as a link where a folder was
    // expected, is returned as -1.
    if (fd >= 0 || errno != EACCES)
        return fd;
    // O_PATH needs no read permission on the folder, so the folder can be pinned even when it
    // cannot be listed.
    const int pathFd = openat(parentFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (pathFd < 0)
        return -1;
    struct stat st;
    // Through /proc the mode change reaches exactly the folder opened above.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(pathFd);
    if (fstat(pathFd, &st) == 0 && S_ISDIR(st.st_mode))
        chmod(self.constData(), (st.st_mode & 07777) | S_IRWXU);
    close(pathFd);
    // Opens the folder again now that it can be read; -1 if it still cannot.
    return openat(parentFd, name, flags);
}

// Empties the folder, taking over dirFd. Every entry is attempted even after a failure, and the
// result is false if anything stayed behind.
bool DeleteBelow(int dirFd)
{
    struct stat self;
    if (fstat(dirFd, &self) == 0 && (self.st_mode & S_IRWXU) != S_IRWXU)
        fchmod(dirFd, (self.st_mode & 07777) | S_IRWXU); // entries cannot go otherwise
    DIR* d = fdopendir(dirFd);
    if (!d) {
        close(dirFd);
        return false;
    }
    bool ok = true;
    std::vector<QByteArray> names;
    // All names are gathered before anything is deleted, so removals do not disturb readdir.
    while (dirent* entry = readdir(d)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    for (const QByteArray& name : names) {
        struct stat st;
        if (fstatat(dirfd(d), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW: a folder swapped for a link meanwhile is not entered.
            const int sub = OpenFolderToDelete(dirfd(d), name.constData());
            if (sub < 0 || !DeleteBelow(sub))
                ok = false;
            // The folder's removal is attempted even if emptying it failed; rmdir then fails and
            // is counted as a failure as well.
            if (unlinkat(dirfd(d), name.constData(), AT_REMOVEDIR) != 0)
                ok = false;
        } else if (unlinkat(dirfd(d), name.constData(), 0) != 0) {
            ok = false;
        }
    }
    closedir(d);
    return ok;
}

} // namespace

QStringList ListFilesRecursive(const QString& dir) { return List(dir, false); }

QStringList ListAllFilesRecursive(const QString& dir) { return List(dir, true); }

QList<FoundLink> ListAllLinksRecursive(const QString& dir)
{
    QList<FoundLink> out;
    if (dir.isEmpty())
        return out;
    // The starting folder itself may be a link and is followed; the reported names are relative to
    // it.
    const int fd = open(Native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        LinksIn(fd, {}, &out);
    return out;
}

// Returns -1 when the path is missing or empty, and 0 for anything that is not a regular file,
// such as a folder. stat follows links.
qint64 FileSize(const QString& path)
{
    struct stat st;
    if (path.isEmpty() || stat(Native(path).constData(), &st) != 0)
        return -1;
    return S_ISREG(st.st_mode) ? static_cast<qint64>(st.st_size) : 0;
}

// True for anything that is not a folder, devices included; a dangling link gives false because
// stat follows it.
bool FileExists(const QString& path)
{
    struct stat st;
    return !path.isEmpty() && stat(Native(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirExists(const QString& path)
{
    struct stat st;
    return !path.isEmpty() && stat(Native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CopyFileKeepTime(const QString& from, const QString& to)
{
    if (from.isEmpty() || to.isEmpty())
        return false;
    return CopyNew(Native(from), Native(to), false);
}

bool RenameNoReplace(const QString& from, const QString& to)
{
    if (from.isEmpty() || to.isEmpty())
        return false;
    const QByteArray src = Native(from);
    const QByteArray dst = Native(to);
    if (RawRenameNoReplace(src.constData(), dst.constData()) == 0)
        return true;
    // EINVAL means the file system does not support the flag, and ENOSYS that the call is missing.
    // Other errors, such as EEXIST or EXDEV, are returned with errno intact for the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // The file system cannot rename without replacing: a hard link fails
    // on an existing target just the same.
    struct stat st;
    // Folders cannot be hard-linked, so they are refused on this path.
    if (lstat(src.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    if (link(src.constData(), dst.constData()) != 0)
        return false;
    // If the source cannot be removed, the new name is removed too, so the file still has only its
    // original name.
    if (unlink(src.constData()) != 0) {
        unlink(dst.constData());
        return false;
    }
    return true;
}

bool MoveFileNoReplace(const QString& from, const QString& to)
{
    if (from.isEmpty() || to.isEmpty())
        return false;
    if (RenameNoReplace(from, to))
        return true;
    // link() also reports EXDEV across file systems, so both rename paths lead here.
    if (errno != EXDEV)
        return false;
    const QByteArray src = Native(from);
    const QByteArray dst = Native(to);
    struct stat st;
    // An existing target is refused early; the final RenameNoReplace still refuses one that
    // appears during the copy.
    if (lstat(dst.constData(), &st) == 0)
        return false;
    // Copy beside the target under a private name, then put it in place.
    const QFileInfo target(to);
    // For example, a target of /d/a.bin gives /d/.a.bin.move-XXXXXX; mkstemp fills in the Xs.
    // Because the temporary file sits in the target's folder, the final rename stays on one file
    // system.
    const QString pattern = target.absolutePath() + "/." + target.fileName() + ".move-XXXXXX";
    QByteArray temp = Native(pattern);
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    close(fd);
    unlink(temp.constData()); // CopyNew creates it again with O_EXCL
    // The copy is flushed, so the data is on disk before it appears under the target name.
    if (!CopyNew(src, temp, true))
        return false;
    if (!RenameNoReplace(QFile::decodeName(temp), to)) {
        unlink(temp.constData());
        return false;
    }
    // Done only when the source is gone too; the target stays either way.
    return unlink(src.constData()) == 0;
}

bool CreateNewFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    // O_NOFOLLOW together with O_EXCL makes a link or any existing entry at path fail the call.
    // The new file is left empty.
    Fd fd(open(Native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    return fd.fd >= 0;
}

NewName TryNewName(const QString& path)
{
    if (path.isEmpty())
        return NewName::Refused;
    const QByteArray native = Native(path);
    // Probes by creating the name and removing it again. O_EXCL also reports a dangling link as
    // taken.
    const int fd = open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return NewName::Taken;
        if (errno == ENAMETOOLONG)
            return NewName::TooLong;
        return NewName::Refused;
    }
    // Only the file made here goes: a name put in its place meanwhile stays.
    struct stat made, now;
    // Device and inode numbers show whether the name still refers to the file just created.
    const bool ours = fstat(fd, &made) == 0 && lstat(native.constData(), &now) == 0 &&
                      made.st_dev == now.st_dev && made.st_ino == now.st_ino;
    close(fd);
    if (ours)
        unlink(native.constData());
    return NewName::Free;
}

bool CanReadFile(const QString& path)
{
    struct stat st;
    const QByteArray native = Native(path);
    // An empty path is checked before stat; the conversion of the path above does not touch the
    // disk.
    if (path.isEmpty() || stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    Fd fd(open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    char byte;
    // O_NONBLOCK keeps the open from hanging if the path was swapped for a FIFO, and the fstat on
    // the descriptor checks again what was actually opened. A one-byte read at offset 0 tests read
    // access; an empty file reads 0 bytes and still passes.
    return fd.fd >= 0 && fstat(fd.fd, &st) == 0 && S_ISREG(st.st_mode) && pread(fd.fd, &byte, 1, 0) >= 0;
}

namespace {

// Below the open folder dir (path its name relative to the walk's start,
// ending in "/" or empty): the first entry FirstUnpackableEntry looks for.
QByteArray FirstUnpackableIn(int dir, const QByteArray& path, bool* unreadable)
{
    DIR* d = fdopendir(dir);
    if (!d) {
        close(dir);
        *unreadable = true;
        // A folder that cannot be listed reports its own relative name, or "." for the starting
        // folder.
        return path.isEmpty() ? QByteArray(".") : path.chopped(1);
    }
    std::vector<QByteArray> names;
    // errno is cleared before each readdir, because a null result means either the end of the
    // folder or an error.
    errno = 0;
    while (dirent* entry = readdir(d)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    const bool listed = errno == 0;
    std::sort(names.begin(), names.end());
    QByteArray found;
    if (!listed) {
        *unreadable = true;
        found = path.isEmpty() ? QByteArray(".") : path.chopped(1);
    }
    std::vector<QByteArray> dirs;
    // Stops at the first finding. All of this folder's entries, in sorted order, are checked
    // before any subfolder is entered.
    for (size_t i = 0; found.isEmpty() && i < names.size(); ++i) {
        const QByteArray& name = names[i];
        struct stat st;
        if (fstatat(dirfd(d), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            *unreadable = true;
            found = path + name;
        } else if (S_ISDIR(st.st_mode)) {
            dirs.push_back(name);
        } else if (S_ISLNK(st.st_mode)) {
            continue; // stored as the link it is; its target is never opened
        } else if (!S_ISREG(st.st_mode)) {
            *unreadable = false;
            found = path + name;
        } else {
            Fd file(openat(dirfd(d), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            char byte;
            if (file.fd < 0 || pread(file.fd, &byte, 1, 0) < 0) {
                *unreadable = true;
                found = path + name;
            }
        }
    }
    for (size_t i = 0; found.isEmpty() && i < dirs.size(); ++i) {
        const int sub =
            openat(dirfd(d), dirs[i].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            *unreadable = true;
            found = path + dirs[i];
        } else {
            found = FirstUnpackableIn(sub, path + dirs[i] + '/', unreadable);
        }
    }
    closedir(d);
    return found;
}

} // namespace

// Returns an empty string when every entry can be read; otherwise it returns the path of the first
// problem relative to dir. A null unreadable is replaced by a local flag.
QString FirstUnpackableEntry(const QString& dir, bool* unreadable)
{
    bool odd = false;
    if (!unreadable)
        unreadable = &odd;
    *unreadable = false;
    if (dir.isEmpty())
        return {};
    const int fd = open(Native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *unreadable = true;
        // "." stands for dir itself.
        return QStringLiteral(".");
    }
    return QFile::decodeName(FirstUnpackableIn(fd, {}, unreadable));
}

bool DeleteFile(const QString& path)
{
    struct stat st;
    const QByteArray native = Native(path);
    // lstat, so a link is removed as a link and its target stays; folders are refused.
    if (path.isEmpty() || lstat(native.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return unlink(native.constData()) == 0;
}

bool DeleteTree(const QString& dir)
{
    if (dir.isEmpty())
        return false;
    const QByteArray native = Native(dir);
    struct stat st;
    if (lstat(native.constData(), &st) != 0)
        return false;
    // A link to a folder is removed as a link, and its target's contents are left alone; any other
    // non-folder gives false.
    if (!S_ISDIR(st.st_mode))
        return S_ISLNK(st.st_mode) && unlink(native.constData()) == 0;
    const int fd = OpenFolderToDelete(AT_FDCWD, native.constData());
    if (fd < 0)
        return false;
    const bool below = DeleteBelow(fd);
    // rmdir is attempted even if emptying failed, and success needs both steps to succeed.
    return rmdir(native.constData()) == 0 && below;
}

// mkpath creates any missing parents and also succeeds when the folder already exists.
bool MakeDirs(const QString& dir) { return !dir.isEmpty() && QDir().mkpath(dir); }

// Every line ends in CRLF, the last one included. QSaveFile replaces the file only on commit, so a
// failed write leaves the old file untouched.
bool WriteTextLines(const QString& path, const QStringList& lines)
{
    QByteArray data;
    for (const QString& line : lines)
        data += line.toUtf8() + "\r\n";
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool AppendTextLine(const QString& path, const QString& line)
{
    QFile file(path);
    // Creates the file if it is missing.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray data = line.toUtf8() + "\r\n";
    return file.write(data) == data.size() && file.flush();
}

// Strips a UTF-8 byte order mark and splits on LF, dropping one CR before it. A final newline adds
// no empty line: "a\r\nb\n" gives a and b, while "a\n\n" gives a and an empty line. *lines is
// changed only on success.
bool ReadTextLines(const QString& path, QStringList* lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    QStringList out;
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype end = data.indexOf('\n', start);
        if (end < 0)
            end = data.size();
        qsizetype stop = end;
        if (stop > start && data[stop - 1] == '\r')
            --stop;
        out.append(QString::fromUtf8(data.constData() + start, stop - start));
        start = end + 1;
    }
    *lines = out;
    return true;
}

} // namespace platform
