#pragma once
// The test a new archive passes before it may stand for the item: the
// archiver's own test ("arc t" reads and checks everything), then its listing
// ("arc l") must name exactly the regular files below the work folder (hidden
// folders included, as "a -r" stores them), each with its size, and exactly
// its symbolic links, each with its target.
#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace shared {

// A stored file, or a stored symbolic link (link set, size 0).
struct ListedFile {
    ListedFile() = default;
    ListedFile(QString n, qint64 s, bool isLink = false, QString t = {})
        : name(std::move(n)), size(s), link(isLink), target(std::move(t))
    {
    }
    QString name; // relative to the packed folder, "/" between folders
    qint64 size = 0;
    bool link = false;
    QString target; // a link's, as the listing shows it (ShownLinkTarget)
    bool operator==(const ListedFile&) const = default;
};

// Reads what "arc l" prints: per part a line "Part ...", per block a line
// "  Method ...", one line per file (its size right-aligned, two blanks, its
// time "yyyy-mm-dd hh:mm:ss", two blanks, its stored name), per stored empty
// folder a line "  Folder ..." (skipped: it holds no file), per symbolic
// link a line "  Link   <time>  <name> -> <target>" (split at the first
// " -> "), and a closing line "<n> files, <b> bytes, <p> parts, archive <s>
// bytes" (n counts files, not links). False when the text is not such a
// listing or the count does not match.
bool ParseArchiveListing(const QByteArray& output, QList<ListedFile>* files);

// A link's target the way the archiver's listing shows it: UTF-8 as it is,
// control characters and bytes that are no UTF-8 as "\xHH" each.
QString ShownLinkTarget(const QByteArray& target);

// The regular files below folder (absolute), relative names and sizes, then
// its symbolic links with their targets.
QList<ListedFile> FolderFiles(const QString& folder);

// archive as the runs name it ("res/..."), folder absolute. A stop request
// that comes meanwhile throws StopError.
bool ArchiveHoldsFolder(const QString& archive, const QString& folder);

} // namespace shared
