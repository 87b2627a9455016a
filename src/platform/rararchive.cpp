#include "platform/rararchive.h"
#include "platform/membernames.h"
#include "platform/ownedfd.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr char Rar4Signature[] = "Rar!\x1a\x07\x00";     // 7 bytes
constexpr char Rar5Signature[] = "Rar!\x1a\x07\x01\x00"; // 8 bytes

QByteArray Head(const QString& path, int bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(bytes);
}

// A RAR 5 variable-length number: 7 bits a byte, low bits first.
bool ReadVint(const QByteArray& data, qsizetype* pos, quint64* value)
{
    *value = 0;
    for (int shift = 0; shift < 64 && *pos < data.size(); shift += 7) {
        const quint8 byte = quint8(data[(*pos)++]);
        *value |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// Whether the archive's main head says it is a volume of a set.
bool IsVolume(const QString& path)
{
    const QByteArray head = Head(path, 64);
    if (head.startsWith(QByteArray(Rar4Signature, 7))) {
        // Main head after the marker: CRC (2), type 0x73 (1), flags (2).
        return head.size() >= 12 && quint8(head[9]) == 0x73 && (quint8(head[10]) & 0x01);
    }
    if (head.startsWith(QByteArray(Rar5Signature, 8))) {
        // CRC32 (4), head size, type 1, head flags, [extra size], [data size],
        // archive flags (bit 0: volume).
        qsizetype pos = 12;
        quint64 size, type, flags, skip, archiveFlags;
        if (!ReadVint(head, &pos, &size) || !ReadVint(head, &pos, &type) || type != 1 ||
            !ReadVint(head, &pos, &flags))
            return false;
        if ((flags & 0x01) && !ReadVint(head, &pos, &skip))
            return false;
        if ((flags & 0x02) && !ReadVint(head, &pos, &skip))
            return false;
        return ReadVint(head, &pos, &archiveFlags) && (archiveFlags & 0x01);
    }
    return false;
}

struct Reader {
    archive* a = archive_read_new();
    ~Reader() { archive_read_free(a); }
};

QString ArchiveError(archive* a, const char* fallback)
{
    const char* text = archive_error_string(a);
    return QString::fromLocal8Bit(text && *text ? text : fallback);
}

// The components of a stored name, or an empty list when the name would
// leave the output folder (absolute, "..") or names nothing.
QList<QByteArray> SafeComponents(const QByteArray& name)
{
    if (name.isEmpty() || name.startsWith('/'))
        return {};
    QList<QByteArray> parts;
    for (const QByteArray& part : name.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..")
            return {};
        parts << part;
    }
    return parts;
}

// Whether a link stored in the folder of `depth` components, pointing at
// target, leads to a place inside the output folder whatever the links it
// passes through: the target is relative, its ".." come first and climb no
// higher than the output folder, and no ".." follows a name (a name may be a
// link itself, and ".." after it would climb from wherever that leads).
bool LinkStaysInside(const QByteArray& target, qsizetype depth)
{
    if (target.isEmpty() || target.startsWith('/'))
        return false;
    bool named = false;
    for (const QByteArray& part : target.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part != "..") {
            named = true;
            continue;
        }
        if (named || --depth < 0)
            return false;
    }
    return true;
}

quint32 Crc32Update(quint32 crc, const char* data, size_t size)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ quint8(data[i])) & 0xff] ^ (crc >> 8);
    return ~crc;
}

quint64 Le(const QByteArray& d, qsizetype pos, int bytes)
{
    quint64 v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= quint64(quint8(d[pos + i])) << (8 * i);
    return v;
}

// What the heads of the archive say of each entry, in the order libarchive
// gives them: libarchive checks neither the CRC of stored data nor the
// encryption record of RAR 5, so both are checked here.
struct StoredEntry {
    QByteArray name; // as stored, '/'-separated; for messages only
    quint64 size = 0;
    quint32 crc = 0;
    bool hasCrc = false; // whole file, CRC-32 of its bytes
    bool encrypted = false;
};

// Walks the heads of one volume; false when they cannot be walked to their
// end (libarchive then reports the damage itself).
bool WalkRar4(const QByteArray& d, QList<StoredEntry>* entries, bool* encrypted)
{
    qsizetype pos = 7;
    while (pos + 7 <= d.size()) {
        const quint8 type = quint8(d[pos + 2]);
        const quint64 flags = Le(d, pos + 3, 2);
        const quint64 size = Le(d, pos + 5, 2);
        if (size < 7 || pos + qsizetype(size) > d.size())
            return false;
        quint64 add = (flags & 0x8000) && size >= 11 ? Le(d, pos + 7, 4) : 0;
        if (type == 0x73 && size >= 13 && (flags & 0x0080))
            *encrypted = true; // the heads themselves are encrypted
        if (type == 0x74) {
            if (size < 32)
                return false;
            StoredEntry e;
            e.size = Le(d, pos + 11, 4);
            if ((flags & 0x0100) && size >= 40) { // sizes above 4 GiB
                add |= Le(d, pos + 32, 4) << 32;
                e.size |= Le(d, pos + 36, 4) << 32;
            }
            e.crc = quint32(Le(d, pos + 16, 4));
            e.hasCrc = !(flags & 0x0003) && (flags & 0x00e0) != 0x00e0;
            e.encrypted = flags & 0x0004;
            // The name follows the fixed fields (and the high halves of the
            // sizes); a Unicode name is stored after a NUL behind its
            // plain form, which is enough to name the entry.
            const qsizetype nameAt = pos + ((flags & 0x0100) ? 40 : 32);
            const qsizetype nameSize = qsizetype(Le(d, pos + 26, 2));
            if (nameAt + nameSize <= pos + qsizetype(size)) {
                e.name = d.mid(nameAt, nameSize);
                e.name.truncate(e.name.indexOf('\0') < 0 ? e.name.size() : e.name.indexOf('\0'));
                e.name.replace('\\', '/');
            }
            if (!(flags & 0x0001)) // a continued file is one entry
                entries->append(e);
        }
        if (type == 0x7b)
            return true;
        if (add > quint64(d.size()))
            return false;
        pos += qsizetype(size + add);
    }
    return true;
}

bool ReadVintAt(const QByteArray& d, qsizetype* pos, qsizetype end, quint64* value)
{
    *value = 0;
    for (int shift = 0; shift < 64 && *pos < end; shift += 7) {
        const quint8 byte = quint8(d[(*pos)++]);
        *value |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

bool WalkRar5(const QByteArray& d, QList<StoredEntry>* entries, bool* encrypted)
{
    qsizetype pos = 8;
    while (pos + 5 <= d.size()) {
        qsizetype p = pos + 4;
        quint64 size, type, flags, extra = 0, data = 0;
        if (!ReadVintAt(d, &p, d.size(), &size) || size > quint64(d.size() - p))
            return false;
        const qsizetype end = p + qsizetype(size);
        if (!ReadVintAt(d, &p, end, &type) || !ReadVintAt(d, &p, end, &flags))
            return false;
        if ((flags & 0x01) && !ReadVintAt(d, &p, end, &extra))
            return false;
        if ((flags & 0x02) && !ReadVintAt(d, &p, end, &data))
            return false;
        if (extra > quint64(end - p) || data > quint64(d.size() - end))
            return false;
        if (type == 4)
            *encrypted = true; // the heads themselves are encrypted
        if (type == 2) {
            quint64 fileFlags, unpacked, attributes;
            if (!ReadVintAt(d, &p, end, &fileFlags) || !ReadVintAt(d, &p, end, &unpacked) ||
                !ReadVintAt(d, &p, end, &attributes))
                return false;
            if (fileFlags & 0x02)
                p += 4;
            StoredEntry e;
            e.size = unpacked;
            if ((fileFlags & 0x04) && p + 4 <= end) {
                e.crc = quint32(Le(d, p, 4));
                e.hasCrc = !(flags & 0x18) && !(fileFlags & 0x01);
                p += 4;
            }
            // compression information, host system, name size, name
            quint64 compression, host, nameSize;
            if (ReadVintAt(d, &p, end, &compression) && ReadVintAt(d, &p, end, &host) &&
                ReadVintAt(d, &p, end, &nameSize) && nameSize <= quint64(end - p))
                e.name = d.mid(p, qsizetype(nameSize));
            // extra records: size, type (1: encryption)
            qsizetype q = end - qsizetype(extra);
            while (q < end) {
                quint64 recordSize, recordType;
                qsizetype r = q;
                if (!ReadVintAt(d, &r, end, &recordSize) || recordSize > quint64(end - r))
                    return false;
                const qsizetype next = r + qsizetype(recordSize);
                if (ReadVintAt(d, &r, next, &recordType) && recordType == 1)
                    e.encrypted = true;
                q = next;
            }
            if (!(flags & 0x08)) // a continued file is one entry
                entries->append(e);
        }
        if (type == 5)
            return true;
        pos = end + qsizetype(data);
    }
    return true;
}

// The entries of all volumes; empty with *known false when a head could not
// be walked.
QList<StoredEntry> StoredEntries(const QStringList& volumes, bool* known, bool* encrypted)
{
    QList<StoredEntry> entries;
    *known = true;
    for (const QString& volume : volumes) {
        QFile file(volume);
        if (!file.open(QIODevice::ReadOnly)) {
            *known = false;
            break;
        }
        // Mapped, not read: only the heads are touched, however large the volume.
        uchar* mapped = file.size() > 0 ? file.map(0, file.size()) : nullptr;
        if (!mapped) {
            *known = false;
            break;
        }
        const QByteArray d =
            QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(file.size()));
        bool ok = false;
        if (d.startsWith(QByteArray(Rar4Signature, 7)))
            ok = WalkRar4(d, &entries, encrypted);
        else if (d.startsWith(QByteArray(Rar5Signature, 8)))
            ok = WalkRar5(d, &entries, encrypted);
        if (!ok) {
            *known = false;
            break;
        }
    }
    return entries;
}

} // namespace

bool IsRarFile(const QString& path)
{
    const QByteArray head = Head(path, 8);
    return head.startsWith(QByteArray(Rar4Signature, 7)) || head.startsWith(QByteArray(Rar5Signature, 8));
}

QStringList RarVolumes(const QString& path)
{
    QStringList volumes{path};
    if (!IsVolume(path))
        return volumes;
    static const QRegularExpression partName(QStringLiteral("^(.*\\.part)(0*1)(\\.rar)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch part = partName.match(path);
    if (part.hasMatch()) {
        const int width = int(part.captured(2).size());
        for (int n = 2;; ++n) {
            const QString next = part.captured(1) + QStringLiteral("%1").arg(n, width, 10, QLatin1Char('0')) +
                                 part.captured(3);
            if (!QFileInfo(next).isFile())
                break;
            volumes << next;
        }
        return volumes;
    }
    if (path.endsWith(QLatin1String(".rar"), Qt::CaseInsensitive)) {
        const QString stem = path.chopped(3);
        const QChar r = path.at(path.size() - 3); // keeps the name's case
        for (int n = 0; n < 1000; ++n) {
            const QString next = stem + r + QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
            if (!QFileInfo(next).isFile())
                break;
            volumes << next;
        }
    }
    return volumes;
}

UnpackOutcome UnpackRar(const QString& path, const QString& dir, const std::function<bool()>& stop,
                        QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return UnpackOutcome::Failed;
    };
    // The folder itself is not taken through a link either.
    Fd root(open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.fd < 0)
        return fail(QStringLiteral("cannot open the folder %1").arg(dir));

    Reader reader;
    archive_read_support_format_rar(reader.a);
    archive_read_support_format_rar5(reader.a);
    const QStringList volumes = RarVolumes(path);
    std::vector<QByteArray> names;
    for (const QString& volume : volumes)
        names.push_back(QFile::encodeName(volume));
    std::vector<const char*> pointers;
    for (const QByteArray& name : names)
        pointers.push_back(name.constData());
    pointers.push_back(nullptr);
    if (archive_read_open_filenames(reader.a, pointers.data(), 64 * 1024) != ARCHIVE_OK)
        return fail(ArchiveError(reader.a, "cannot open the archive"));
    bool known = false, headsEncrypted = false;
    const QList<StoredEntry> stored = StoredEntries(volumes, &known, &headsEncrypted);
    if (headsEncrypted)
        return fail(QStringLiteral("encrypted archive"));
    // An encrypted member anywhere fails the whole archive before anything
    // is written: a part of an archive is no archive of it.
    // When every member is locked, the archive as a whole is.
    if (known && !stored.isEmpty() &&
        std::all_of(stored.begin(), stored.end(), [](const StoredEntry& e) { return e.encrypted; }))
        return fail(QStringLiteral("encrypted archive"));
    if (known)
        for (const StoredEntry& e : stored)
            if (e.encrypted)
                return fail(QStringLiteral("encrypted member %1").arg(ShownMemberName(e.name)));
    qsizetype index = 0;

    for (;;) {
        if (stop && stop())
            return UnpackOutcome::Stopped;
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(reader.a, &entry);
        if (r == ARCHIVE_EOF)
            break;
        // A warning is a name that the locale cannot show; the UTF-8 name
        // below still holds it.
        if (r < ARCHIVE_WARN)
            return fail(ArchiveError(reader.a, "damaged archive"));
        // The heads as read here must name the same entries as libarchive's,
        // or nothing is checked against them.
        const StoredEntry* head = known && index < stored.size() ? &stored[index] : nullptr;
        ++index;
        if (head && archive_entry_size_is_set(entry) && archive_entry_filetype(entry) == AE_IFREG &&
            quint64(archive_entry_size(entry)) != head->size)
            known = false, head = nullptr;
        const char* utf8 = archive_entry_pathname_utf8(entry);
        const char* raw = archive_entry_pathname(entry);
        const QByteArray name =
            utf8 ? QFile::encodeName(QString::fromUtf8(utf8)) : QByteArray(raw ? raw : "");
        const QString shown = ShownMemberName(utf8 ? QByteArray(utf8) : name);
        if (archive_entry_is_encrypted(entry) || (head && head->encrypted))
            return fail(QStringLiteral("encrypted member %1").arg(shown));
        const QList<QByteArray> parts = SafeComponents(name);
        if (parts.isEmpty())
            return fail(QStringLiteral("unsafe name in the archive: %1").arg(shown));
        if (archive_entry_hardlink(entry))
            return fail(QStringLiteral("hard link or file copy member %1").arg(shown));
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            Fd folder(OpenFolderBelow(root.fd, parts, parts.size()));
            if (folder.fd < 0)
                return fail(QStringLiteral("cannot make the folder %1").arg(shown));
            continue;
        }
        if (type != AE_IFREG && !archive_entry_symlink(entry))
            return fail(QStringLiteral("special file member %1").arg(shown));

        Fd parent(OpenFolderBelow(root.fd, parts, parts.size() - 1));
        if (parent.fd < 0)
            return fail(QStringLiteral("cannot make the folder of %1").arg(shown));
        if (const char* linkText = archive_entry_symlink(entry)) {
            // A symbolic link is made as one, as 7-Zip makes those of a zip,
            // and never followed here: every folder below is opened without
            // following links and no file is created through one.
            const char* linkUtf8 = archive_entry_symlink_utf8(entry);
            const QByteArray target =
                linkUtf8 ? QFile::encodeName(QString::fromUtf8(linkUtf8)) : QByteArray(linkText);
            if (!LinkStaysInside(target, parts.size() - 1))
                return fail(QStringLiteral("link member %1 points outside the folder (%2)")
                                .arg(shown, ShownMemberName(target)));
            if (symlinkat(target.constData(), parent.fd, parts.last().constData()) != 0)
                return fail(QStringLiteral("cannot make the link %1: %2")
                                .arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
            continue;
        }
        Fd out(openat(parent.fd, parts.last().constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.fd < 0)
            return fail(QStringLiteral("cannot create %1: %2")
                            .arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
        quint32 crc = 0;
        for (;;) {
            if (stop && stop())
                return UnpackOutcome::Stopped;
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int d = archive_read_data_block(reader.a, &block, &size, &offset);
            if (d == ARCHIVE_EOF)
                break;
            if (d != ARCHIVE_OK)
                return fail(QStringLiteral("%1 in %2").arg(ArchiveError(reader.a, "damaged data"), shown));
            const char* bytes = static_cast<const char*>(block);
            crc = Crc32Update(crc, bytes, size); // stored data comes in order
            while (size > 0) {
                const ssize_t written = pwrite(out.fd, bytes, size, off_t(offset));
                if (written <= 0)
                    return fail(QStringLiteral("cannot write %1: %2")
                                    .arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
                bytes += written;
                size -= size_t(written);
                offset += written;
            }
        }
        if (head && head->hasCrc && crc != head->crc)
            return fail(QStringLiteral("damaged data (CRC) in %1").arg(shown));
        // A file whose last bytes are a hole ends at its stored size.
        if (archive_entry_size_is_set(entry)) {
            struct stat st;
            if (fstat(out.fd, &st) == 0 && st.st_size < archive_entry_size(entry) &&
                ftruncate(out.fd, off_t(archive_entry_size(entry))) != 0)
                return fail(QStringLiteral("cannot write %1").arg(shown));
        }
        fchmod(out.fd, (archive_entry_perm(entry) & 0777) | 0600);
        if (archive_entry_mtime_is_set(entry)) {
            const struct timespec times[2] = {
                {0, UTIME_OMIT}, {time_t(archive_entry_mtime(entry)), long(archive_entry_mtime_nsec(entry))}};
            futimens(out.fd, times);
        }
    }
    return UnpackOutcome::Done;
}

} // namespace platform
