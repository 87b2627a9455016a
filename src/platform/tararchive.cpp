#include "platform/tararchive.h"
#include "platform/membernames.h"
#include "platform/ownedfd.h"

#include "platform/filesystem.h"

#include <QFile>
#include <QList>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// One pass over the tar: libarchive reads it from the start each time.
struct TarReader {
    archive* a = archive_read_new();
    ~TarReader() { archive_read_free(a); }
    TarReader(const TarReader&) = delete;
    TarReader& operator=(const TarReader&) = delete;
    explicit TarReader(const QString& path)
    {
        archive_read_support_format_tar(a);
        opened = archive_read_open_filename(a, QFile::encodeName(path).constData(), 64 * 1024) == ARCHIVE_OK;
    }
    bool opened = false;
};

QString ArchiveError(archive* a, const char* fallback)
{
    const char* text = archive_error_string(a);
    return QString::fromLocal8Bit(text && *text ? text : fallback);
}

// The stored name in the form the file system takes.
QByteArray EntryName(archive_entry* entry)
{
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const char* raw = archive_entry_pathname(entry);
    return utf8 ? QFile::encodeName(QString::fromUtf8(utf8)) : QByteArray(raw ? raw : "");
}

// The components of a stored name in *parts; false when the name is
// absolute, climbs with "..", is empty, or holds a control character (a list
// file holds one name a line). No components ("./", as "tar -C DIR ." stores
// the folder itself) name the output folder.
bool SafeComponents(const QByteArray& name, QList<QByteArray>* parts)
{
    parts->clear();
    if (name.isEmpty() || name.startsWith('/'))
        return false;
    for (const char c : name)
        if (quint8(c) < 0x20 || c == 0x7f)
            return false;
    for (const QByteArray& part : name.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
            return false;
        *parts << part;
    }
    return true;
}

// The stored name of a hard link's file, in the form the file system takes.
QByteArray HardLinkName(archive_entry* entry)
{
    const char* utf8 = archive_entry_hardlink_utf8(entry);
    const char* raw = archive_entry_hardlink(entry);
    return utf8 ? QFile::encodeName(QString::fromUtf8(utf8)) : QByteArray(raw ? raw : "");
}

// Why the work folder cannot keep this member; empty when it can.
QString Refusal(archive_entry* entry)
{
    const QByteArray name = EntryName(entry);
    const QString shown = ShownMemberName(name);
    QList<QByteArray> parts;
    if (!SafeComponents(name, &parts) || (parts.isEmpty() && archive_entry_filetype(entry) != AE_IFDIR))
        return QStringLiteral("it holds an unsafe name (%1)").arg(shown);
    // A hard link names a file stored before it, by the same rules.
    if (archive_entry_hardlink(entry)) {
        QList<QByteArray> otherParts;
        if (!SafeComponents(HardLinkName(entry), &otherParts) || otherParts.isEmpty())
            return QStringLiteral("it holds a hard link to an unsafe name (%1)").arg(shown);
        return {};
    }
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK || archive_entry_symlink(entry)) {
        // Kept as it is (it may be absolute or lead out of the folder): it is
        // made after everything else and nothing is written through it.
        const char* target = archive_entry_symlink(entry);
        if (!target || !*target || std::strlen(target) > 4095)
            return QStringLiteral("it holds a link without a usable target (%1)").arg(shown);
        return {};
    }
    if (type != AE_IFREG && type != AE_IFDIR)
        return QStringLiteral("it holds a special file (%1)").arg(shown);
    return {};
}

// A symbolic link, made once every file and folder is written.
struct LinkToMake {
    QList<QByteArray> parts;
    QByteArray target;
    QString shown;
    bool timeSet = false;
    time_t mtime = 0;
    long mtimeNsec = 0;
};

void SetTimeAndMode(int fd, archive_entry* entry, mode_t keep)
{
    fchmod(fd, (archive_entry_perm(entry) & 07777 & ~mode_t(S_ISUID | S_ISGID)) | keep);
    if (archive_entry_mtime_is_set(entry)) {
        const struct timespec times[2] = {
            {0, UTIME_OMIT}, {time_t(archive_entry_mtime(entry)), long(archive_entry_mtime_nsec(entry))}};
        futimens(fd, times);
    }
}

// A folder's time is set once every member below it is written.
struct FolderStamp {
    QList<QByteArray> parts;
    mode_t perm = 0;
    bool timeSet = false;
    time_t mtime = 0;
    long mtimeNsec = 0;
};

} // namespace

UnpackOutcome UnpackTar(const QString& path, const QString& dir, const std::function<bool()>& stop,
                        QString* why)
{
    auto fail = [why](const QString& text) {
        if (why)
            *why = text;
        return UnpackOutcome::Failed;
    };
    Fd root(open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.fd < 0)
        return fail(QStringLiteral("cannot open the folder %1").arg(dir));

    // First the heads only: a tar the folder cannot keep is left whole
    // before anything is written.
    {
        TarReader scan(path);
        if (!scan.opened)
            return fail(
                QStringLiteral("it cannot be read: %1").arg(ArchiveError(scan.a, "cannot open the tar")));
        for (;;) {
            if (stop && stop())
                return UnpackOutcome::Stopped;
            archive_entry* entry = nullptr;
            const int r = archive_read_next_header(scan.a, &entry);
            if (r == ARCHIVE_EOF)
                break;
            if (r < ARCHIVE_WARN)
                return fail(QStringLiteral("it cannot be read: %1").arg(ArchiveError(scan.a, "damaged tar")));
            const QString refusal = Refusal(entry);
            if (!refusal.isEmpty())
                return fail(refusal);
        }
    }

    // The names made directly in dir, removed again when the tar fails.
    std::set<QByteArray> made;
    auto undo = [&] {
        for (const QByteArray& name : made) {
            struct stat st;
            if (fstatat(root.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
                DeleteTree(dir + '/' + QFile::decodeName(name));
            else
                unlinkat(root.fd, name.constData(), 0);
        }
    };
    auto undone = [&](UnpackOutcome outcome) {
        undo();
        return outcome;
    };
    auto failUndone = [&](const QString& text) { return undone(fail(text)); };
    auto note = [&](const QList<QByteArray>& parts) {
        struct stat st;
        if (fstatat(root.fd, parts.first().constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            made.insert(parts.first());
    };

    TarReader reader(path);
    if (!reader.opened)
        return fail(
            QStringLiteral("it cannot be read: %1").arg(ArchiveError(reader.a, "cannot open the tar")));
    QList<FolderStamp> folders;
    QList<LinkToMake> links;
    for (;;) {
        if (stop && stop())
            return undone(UnpackOutcome::Stopped);
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(reader.a, &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            return failUndone(
                QStringLiteral("it cannot be read: %1").arg(ArchiveError(reader.a, "damaged tar")));
        // The tar may have changed since the first pass.
        const QString refusal = Refusal(entry);
        if (!refusal.isEmpty())
            return failUndone(refusal);
        const QByteArray name = EntryName(entry);
        const QString shown = ShownMemberName(name);
        QList<QByteArray> parts;
        SafeComponents(name, &parts);
        // The output folder itself: it is there already and keeps its own time.
        if (parts.isEmpty())
            continue;
        note(parts);
        if (archive_entry_filetype(entry) == AE_IFDIR) {
            Fd folder(OpenFolderBelow(root.fd, parts, parts.size()));
            if (folder.fd < 0)
                return failUndone(QStringLiteral("cannot make the folder %1").arg(shown));
            FolderStamp stamp{parts, archive_entry_perm(entry), archive_entry_mtime_is_set(entry) != 0,
                              time_t(archive_entry_mtime(entry)), long(archive_entry_mtime_nsec(entry))};
            folders << stamp;
            continue;
        }
        if (archive_entry_filetype(entry) == AE_IFLNK || archive_entry_symlink(entry)) {
            const char* utf8 = archive_entry_symlink_utf8(entry);
            const char* raw = archive_entry_symlink(entry);
            links << LinkToMake{parts,
                                utf8 ? QFile::encodeName(QString::fromUtf8(utf8))
                                     : QByteArray(raw ? raw : ""),
                                shown,
                                archive_entry_mtime_is_set(entry) != 0,
                                time_t(archive_entry_mtime(entry)),
                                long(archive_entry_mtime_nsec(entry))};
            continue;
        }
        Fd parent(OpenFolderBelow(root.fd, parts, parts.size() - 1));
        if (parent.fd < 0)
            return failUndone(QStringLiteral("cannot make the folder of %1").arg(shown));
        if (archive_entry_hardlink(entry)) {
            // A second name of a file written before (by this run: links
            // are made later, so it is never one of them).
            QList<QByteArray> otherParts;
            SafeComponents(HardLinkName(entry), &otherParts);
            Fd otherParent(OpenFolderBelow(root.fd, otherParts, otherParts.size() - 1));
            struct stat st;
            if (otherParent.fd < 0 ||
                fstatat(otherParent.fd, otherParts.last().constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode))
                return failUndone(
                    QStringLiteral("it holds a hard link to no file before it (%1)").arg(shown));
            if (linkat(otherParent.fd, otherParts.last().constData(), parent.fd, parts.last().constData(),
                       0) != 0)
                return failUndone(QStringLiteral("cannot create %1: %2")
                                      .arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
            continue;
        }
        Fd out(openat(parent.fd, parts.last().constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.fd < 0)
            return failUndone(QStringLiteral("cannot create %1: %2")
                                  .arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
        for (;;) {
            if (stop && stop())
                return undone(UnpackOutcome::Stopped);
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int d = archive_read_data_block(reader.a, &block, &size, &offset);
            if (d == ARCHIVE_EOF)
                break;
            if (d != ARCHIVE_OK)
                return failUndone(
                    QStringLiteral("%1 in %2").arg(ArchiveError(reader.a, "damaged data"), shown));
            const char* bytes = static_cast<const char*>(block);
            while (size > 0) {
                const ssize_t written = pwrite(out.fd, bytes, size, off_t(offset));
                if (written <= 0)
                    return failUndone(QStringLiteral("cannot write %1: %2")
                                          .arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
                bytes += written;
                size -= size_t(written);
                offset += written;
            }
        }
        // A sparse file whose last bytes are a hole ends at its stored size.
        if (archive_entry_size_is_set(entry)) {
            struct stat st;
            if (fstat(out.fd, &st) == 0 && st.st_size < archive_entry_size(entry) &&
                ftruncate(out.fd, off_t(archive_entry_size(entry))) != 0)
                return failUndone(QStringLiteral("cannot write %1").arg(shown));
        }
        // The owner may always read and write what is packed next.
        SetTimeAndMode(out.fd, entry, 0600);
    }
    // The links last: every file and folder is written, so nothing goes
    // through one. A link's folder is opened without following a link (one
    // made just before it is refused), and what stands at its name stays.
    for (const LinkToMake& link : links) {
        if (stop && stop())
            return undone(UnpackOutcome::Stopped);
        Fd parent(OpenFolderBelow(root.fd, link.parts, link.parts.size() - 1));
        if (parent.fd < 0)
            return failUndone(QStringLiteral("cannot make the folder of %1").arg(link.shown));
        if (symlinkat(link.target.constData(), parent.fd, link.parts.last().constData()) != 0)
            return failUndone(QStringLiteral("cannot create the link %1: %2")
                                  .arg(link.shown, QString::fromLocal8Bit(std::strerror(errno))));
        if (link.timeSet) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {link.mtime, link.mtimeNsec}};
            utimensat(parent.fd, link.parts.last().constData(), times, AT_SYMLINK_NOFOLLOW);
        }
    }
    // Deepest first, so that setting a folder's time touches no parent's.
    std::stable_sort(folders.begin(), folders.end(), [](const FolderStamp& a, const FolderStamp& b) {
        return a.parts.size() > b.parts.size();
    });
    for (const FolderStamp& stamp : folders) {
        Fd folder(OpenFolderBelow(root.fd, stamp.parts, stamp.parts.size()));
        if (folder.fd < 0)
            continue;
        fchmod(folder.fd, (stamp.perm & 0777) | 0700);
        if (stamp.timeSet) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, {stamp.mtime, stamp.mtimeNsec}};
            futimens(folder.fd, times);
        }
    }
    return UnpackOutcome::Done;
}

} // namespace platform
