/*
 * Gives archive unpacking a printable form of a member name and a way to reach the member's folder
 * relative to an open folder descriptor.
 */
#include "platform/membernames.h"
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QString ShownMemberName(const QByteArray& name)
{
    QString text = QString::fromUtf8(name);
    // A newline in a name becomes '?', so the name stays on one line; bytes that are not valid
    // UTF-8 become U+FFFD, which is kept.
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0))
            c = QLatin1Char('?');
    return text;
}

int OpenFolderBelow(int root, const QList<QByteArray>& parts, qsizetype count)
{
    // Works on a duplicate, so the caller's root stays open; with count 0 that duplicate is
    // returned.
    int fd = fcntl(root, F_DUPFD_CLOEXEC, 0);
    for (qsizetype i = 0; i < count && fd >= 0; ++i) {
        // An existing name is accepted here; O_DIRECTORY with O_NOFOLLOW then refuses a link or a
        // file of that name, and the loop ends with -1.
        if (mkdirat(fd, parts[i].constData(), 0755) != 0 && errno != EEXIST) {
            close(fd);
            return -1;
        }
        const int next = openat(fd, parts[i].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    return fd;
}

} // namespace platform
