/*
 * Checks that an archive matches a folder by running the archiver's test command, then its list
 * command, and comparing the parsed listing with the folder's own files. ParseArchiveListing turns
 * the list output into name and size pairs, and FolderFiles collects the same pairs from disk with
 * names relative to the folder. ArchiveHoldsFolder sorts both lists by one key so that their order
 * does not matter, then requires them to be equal. Each archiver run goes through the current
 * capturer and is followed by CheckStop.
 */
#include "shared/verify.h"

#include "platform/capture.h"
#include "platform/filesystem.h"
#include "shared/externalrun.h"
#include "shared/state.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

namespace shared {
namespace {

void SortByName(QList<ListedFile>* files)
{
    std::sort(files->begin(), files->end(), [](const ListedFile& a, const ListedFile& b) {
        // Ties on name fall back to size, so both sides sort into the same order even when a name
        // appears twice.
        return a.name < b.name || (a.name == b.name && a.size < b.size);
    });
}

} // namespace

bool ParseArchiveListing(const QByteArray& output, QList<ListedFile>* files)
{
    // A file line is leading spaces, the size digits, two spaces, a date and time, two spaces,
    // then the name; for "   1024  <date> <time>  docs/a.txt", capture 1 is 1024 and capture 2 is
    // docs/a.txt.
    static const QRegularExpression fileLine("^ *(\\d+)  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  (.+)$");
    static const QRegularExpression summary("^(\\d+) files, \\d+ bytes, \\d+ parts, archive \\d+ bytes$");
    files->clear();
    qint64 count = -1;
    for (QByteArray raw : output.split('\n')) {
        // Lines ending in CRLF lose the carriage return, so the trailing anchors of both patterns
        // still match.
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QString line = QString::fromUtf8(raw);
        // Empty folders ("  Folder <time>  <name>/") hold no file.
        if (line.isEmpty() || line.startsWith("Part ") || line.startsWith("  Method ") ||
            line.startsWith("  Folder "))
            continue;
        // Once the summary has been read, any later line that is not skipped makes the listing
        // invalid.
        if (count >= 0)
            return false; // nothing follows the closing line
        if (const QRegularExpressionMatch m = summary.match(line); m.hasMatch()) {
            count = m.captured(1).toLongLong();
            continue;
        }
        const QRegularExpressionMatch m = fileLine.match(line);
        bool ok = false;
        // A line that matches neither pattern leaves ok false, which rejects the whole listing.
        const qint64 size = m.hasMatch() ? m.captured(1).toLongLong(&ok) : 0;
        if (!ok)
            return false;
        files->append({m.captured(2), size});
    }
    // Without a summary line the count stays -1, so empty output or a cut-off listing never
    // passes.
    return count == files->size();
}

QList<ListedFile> FolderFiles(const QString& folder)
{
    const QDir root(folder);
    QList<ListedFile> files;
    for (const QString& path : platform::ListAllFilesRecursive(folder))
        files.append({root.relativeFilePath(path), platform::FileSize(path)});
    return files;
}

bool ArchiveHoldsFolder(const QString& archive, const QString& folder)
{
    // An empty or missing archive, or a missing folder, fails before any archiver is started.
    if (platform::FileSize(FilePath(archive)) <= 0 || !platform::DirExists(FilePath(folder)))
        return false;
    platform::Capturer& capturer = platform::CurrentCapturer();
    QByteArray output;
    const int tested = capturer.Run(ThisItem().arcExe, {"t", archive}, &output);
    CheckStop();
    // A non-zero exit from the test run fails the check without listing the archive.
    if (tested != 0)
        return false;
    const int listed = capturer.Run(ThisItem().arcExe, {"l", archive}, &output);
    CheckStop();
    QList<ListedFile> stored;
    if (listed != 0 || !ParseArchiveListing(output, &stored))
        return false;
    QList<ListedFile> present = FolderFiles(FilePath(folder));
    SortByName(&stored);
    SortByName(&present);
    return stored == present;
}

} // namespace shared
