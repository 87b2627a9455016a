/*
 * Checks a freshly packed archive against the folder it was packed from. ArchiveHoldsFolder runs
 * the archiver's test, then its listing. ParseArchiveListing turns that listing into ListedFile
 * entries, and FolderFiles builds the same kind of list from the disk. FolderFiles writes link
 * targets through ShownLinkTarget, which relies on Utf8Length, so both sides spell a target the
 * same way. Both lists are sorted and compared whole, so the order in which either side yields
 * entries does not matter.
 */
#include "run/verify.h"

#include "platform/capture.h"
#include "platform/filesystem.h"
#include "run/externalrun.h"
#include "shared/settingwords.h"
#include "shared/state.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <tuple>

namespace shared {
namespace {

// Orders by every field, not only the name, so two lists holding the same entries always end up
// identical.
void SortByName(QList<ListedFile>* files)
{
    std::sort(files->begin(), files->end(), [](const ListedFile& a, const ListedFile& b) {
        return std::tie(a.name, a.link, a.size, a.target) < std::tie(b.name, b.link, b.size, b.target);
    });
}

// The length of the UTF-8 sequence at s (left bytes), 0 when none starts
// there (overlong forms and surrogates are none); its code point in *code.
qsizetype Utf8Length(const uchar* s, qsizetype left, uint* code)
{
    const uchar c = s[0];
    qsizetype n = 0;
    uint cp = 0, least = 0;
    if (c < 0x80)
        return *code = c, 1;
    // Lead bytes 0x80 to 0xC1 and above 0xF4 fall to the else branch: stray continuation bytes,
    // overlong two-byte leads, and leads past U+10FFFF.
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
    for (qsizetype i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        // Example: C3 A9 gives cp = 0x03 << 6 | 0x29 = 0xE9, which is at least 0x80, so the length
        // is 2.
        cp = cp << 6 | (s[i] & 0x3F);
    }
    // `least` rejects overlong longer forms. For example, E0 80 80 decodes to 0, which is below
    // 0x800.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *code = cp;
    return n;
}

} // namespace

bool ParseArchiveListing(const QByteArray& output, QList<ListedFile>* files)
{
    // Only the size and the name are captured; the time must be present but is dropped.
    static const QRegularExpression fileLine("^ *(\\d+)  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  (.+)$");
    static const QRegularExpression summary("^(\\d+) files, \\d+ bytes, \\d+ parts, archive \\d+ bytes$");
    static const QRegularExpression linkLine(
        "^  Link   \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  (.+?) -> (.+)$");
    files->clear();
    qint64 count = -1;
    qint64 links = 0;
    for (QByteArray raw : output.split('\n')) {
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QString line = QString::fromUtf8(raw);
        // Empty folders ("  Folder <time>  <name>/") hold no file.
        if (line.isEmpty() || line.startsWith("Part ") || line.startsWith("  Method ") ||
            line.startsWith("  Folder "))
            continue;
        // Once the summary line has been read, any further line that is not skipped fails the
        // parse.
        if (count >= 0)
            return false; // nothing follows the closing line
        if (line.startsWith("  Link ")) {
            const QRegularExpressionMatch m = linkLine.match(line);
            if (!m.hasMatch())
                return false;
            // The lazy (.+?) makes the split fall at the first " -> ".
            files->append({m.captured(1), 0, true, m.captured(2)});
            ++links;
            continue;
        }
        if (const QRegularExpressionMatch m = summary.match(line); m.hasMatch()) {
            count = m.captured(1).toLongLong();
            continue;
        }
        const QRegularExpressionMatch m = fileLine.match(line);
        bool ok = false;
        // ok stays false both for a line matching no pattern and for a size too large to convert,
        // so either one fails the parse.
        const qint64 size = m.hasMatch() ? m.captured(1).toLongLong(&ok) : 0;
        if (!ok)
            return false;
        files->append({m.captured(2), size});
    }
    // Links are subtracted because the summary counts files only. With no summary line, count
    // stays -1 and can never match.
    return count == files->size() - links;
}

QString ShownLinkTarget(const QByteArray& target)
{
    QByteArray out;
    const auto* s = reinterpret_cast<const uchar*>(target.constData());
    for (qsizetype i = 0; i < target.size();) {
        uint code = 0;
        const qsizetype n = Utf8Length(s + i, target.size() - i, &code);
        // C0 and C1 control code points are escaped byte by byte. For example, U+0085 (C2 85)
        // becomes "\xC2\x85".
        const bool control = n > 0 && (code < 0x20 || (code >= 0x7F && code <= 0x9F));
        if (n > 0 && !control) {
            out.append(target.constData() + i, n);
            i += n;
            continue;
        }
        // One escape a byte, as the archiver writes them.
        for (qsizetype k = 0; k < (n > 0 ? n : 1); ++k)
            out += "\\x" + QByteArray::number(s[i + k], 16).toUpper().rightJustified(2, '0');
        // After an invalid byte the scan moves on by exactly one, so decoding picks up again at
        // the next byte.
        i += n > 0 ? n : 1;
    }
    return QString::fromUtf8(out);
}

QList<ListedFile> FolderFiles(const QString& folder)
{
    const QDir root(folder);
    QList<ListedFile> files;
    for (const QString& path : platform::ListAllFilesRecursive(folder))
        files.append({root.relativeFilePath(path), platform::FileSize(path)});
    for (const platform::FoundLink& link : platform::ListAllLinksRecursive(folder))
        files.append({link.name, 0, true, ShownLinkTarget(link.target)});
    return files;
}

bool ArchiveHoldsFolder(const QString& archive, const QString& folder)
{
    // An empty or missing archive, or a missing folder, fails without starting the archiver.
    if (platform::FileSize(FilePath(archive)) <= 0 || !platform::DirExists(FilePath(folder)))
        return false;
    platform::Capturer& capturer = platform::CurrentCapturer();
    QByteArray output;
    // The test unpacks under the limit the runs packed for: without it `t`
    // would refuse a block that needs more than its own default.
    const int tested =
        capturer.Run(ThisItem().arcExe, {"t", archive, MemoryLimitSwitches().value(1)}, &output);
    // Checked right after each archiver run, before that run's result is used.
    CheckStop();
    if (tested != 0)
        return false;
    const int listed = capturer.Run(ThisItem().arcExe, {"l", archive}, &output);
    CheckStop();
    QList<ListedFile> stored;
    if (listed != 0 || !ParseArchiveListing(output, &stored))
        return false;
    QList<ListedFile> present = FolderFiles(FilePath(folder));
    // A link's name may itself hold " -> ": its whole line is compared.
    for (QList<ListedFile>* list : {&stored, &present})
        for (ListedFile& f : *list)
            if (f.link)
                f = {f.name + " -> " + f.target, 0, true, {}};
    SortByName(&stored);
    SortByName(&present);
    return stored == present;
}

} // namespace shared
