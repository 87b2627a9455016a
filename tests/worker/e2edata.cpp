/*
 * Builds and inspects real files for the end-to-end tests. WriteSampleFiles lays down a fixed tree
 * and returns a map from relative name to bytes. ReadTree, ReadLinks and EmptyFolders read a tree
 * back in the same relative-name form, so their results compare directly with that map.
 * MakeStoredZip and RunArc start the bundled 7z and arc from the built program's res folder and
 * wait up to LongWaitMs; UnpackArc chains RunArc and ReadTree. The line matchers check queue-line
 * text by regular expression, and StatisticsLines and ItemLeftovers look at what a run left in the
 * program folder.
 */
#include "e2edata.h"

#include "platform/filesystem.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>

#include <unistd.h>

namespace testworker {
namespace {

void Put(const QString& path, const QByteArray& data, QMap<QString, QByteArray>* files, const QString& name)
{
    // Creates every missing parent folder first, so names such as "docs/deeper/data.csv" can be
    // written into a fresh directory.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
    // The entry is inserted even when the open failed, so the map holds the intended bytes either
    // way.
    files->insert(name, data);
}

QByteArray Bitmap(int width, int height)
{
    // 24-bit BMP, rows padded to 4 bytes, a smooth gradient.
    const int row = (width * 3 + 3) & ~3;
    // Each row is padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded up to 16, so
    // one pad byte; width 64 gives 192, which needs no padding.
    const int pixels = row * height;
    QByteArray bmp;
    auto le32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            bmp.append(char((v >> (8 * i)) & 0xff));
    };
    auto le16 = [&](quint16 v) {
        bmp.append(char(v & 0xff));
        bmp.append(char(v >> 8));
    };
    // clang-format off
    bmp.append("BM");
    // The file header: total size, two reserved zero fields, and the pixel offset 54, which is the
    // 14-byte file header plus the 40-byte info header.
    le32(54 + pixels); le32(0); le32(54);
    // The 40-byte info header: its size, width and height (a positive height means rows run bottom
    // to top), one plane, 24 bits per pixel, no compression, and the pixel data size.
    le32(40); le32(width); le32(height); le16(1); le16(24); le32(0); le32(pixels);
    // The two resolution fields, followed by zero palette colours and zero important colours.
    le32(2835); le32(2835); le32(0); le32(0);
    // clang-format on
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // BMP stores each pixel as blue, green, red. For 64 by 48 the largest values are 252,
            // 188 and 220, so none wraps past a byte.
            bmp.append(char(x * 4));
            bmp.append(char(y * 4));
            bmp.append(char((x + y) * 2));
        }
        // Appends the row padding; this is empty when width * 3 is already a multiple of 4.
        bmp.append(QByteArray(row - width * 3, '\0'));
    }
    return bmp;
}

} // namespace

QMap<QString, QByteArray> WriteSampleFiles(const QString& dir)
{
    QMap<QString, QByteArray> files;
    QByteArray text;
    // 400 numbered lines of text, about 24 KB, so notes.txt is the largest sample file.
    for (int i = 0; i < 400; ++i)
        text += "Line " + QByteArray::number(i) + ": the quick brown fox jumps over the lazy dog.\n";
    Put(dir + "/notes.txt", text, &files, "notes.txt");
    // An upper-case extension and a 5000-byte prefix of the same text.
    Put(dir + "/more.TXT", text.left(5000), &files, "more.TXT");
    Put(dir + "/picture.bmp", Bitmap(64, 48), &files, "picture.bmp");
    // Starts with "MZ", followed by 3000 bytes cycling through the values 0 to 12.
    QByteArray exe = "MZ";
    for (int i = 0; i < 3000; ++i)
        exe.append(char((i * 7) % 13));
    Put(dir + "/tool.exe", exe, &files, "tool.exe");
    Put(dir + "/docs/readme", text.left(2000), &files, "docs/readme");
    // A 12-byte block repeated 200 times, giving 2400 bytes two folders down.
    Put(dir + "/docs/deeper/data.csv", QByteArray("a,b,c\n1,2,3\n").repeated(200), &files,
        "docs/deeper/data.csv");
    return files;
}

QMap<QString, QByteArray> ReadTree(const QString& dir)
{
    QMap<QString, QByteArray> files;
    // NoSymLinks leaves links out, so a tree holding a link yields only its regular files;
    // ReadLinks covers the links. An unreadable file is skipped rather than mapped to empty bytes.
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            files.insert(QDir(dir).relativeFilePath(path), f.readAll());
    }
    return files;
}

QMap<QString, QByteArray> ReadLinks(const QString& dir)
{
    QMap<QString, QByteArray> links;
    // FollowSymlinks is not given, so a link to a folder is listed but its contents are not
    // walked.
    QDirIterator it(dir, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileInfo().isSymLink())
            continue;
        QByteArray target(4096, '\0');
        // readlink returns the byte count and writes no terminator, so only the first n bytes are
        // kept. A failed call (n < 0) maps the link to an empty QByteArray.
        const ssize_t n =
            ::readlink(QFile::encodeName(path).constData(), target.data(), size_t(target.size()));
        // The value is the raw target text, for example "sub/file.txt", not a resolved path.
        links.insert(QDir(dir).relativeFilePath(path), n < 0 ? QByteArray() : target.left(n));
    }
    return links;
}

QStringList EmptyFolders(const QString& dir)
{
    QStringList folders;
    QDirIterator it(dir, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // A folder counts as empty only when no entry of any kind is inside, hidden and system
        // ones included. A folder holding only an empty folder is therefore not listed itself.
        if (QDir(path)
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                .isEmpty())
            folders << QDir(dir).relativeFilePath(path);
    }
    // Sorted so that the result does not depend on the directory iteration order.
    folders.sort();
    return folders;
}

bool MakeStoredZip(const QString& dir, const QString& zipPath)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    // Run from inside dir, so the zip holds names relative to it. QProcess starts no shell, so 7z
    // receives the "*" and expands it itself. -mx=0 stores the data without compressing it.
    p.start(testsupport::BuiltProgramDir() + "/res/7z", {"a", "-tzip", "-mx=0", "-r", zipPath, "*"});
    // False on timeout, on a crash, or on a nonzero exit code.
    return p.waitForFinished(testsupport::LongWaitMs) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0;
}

int RunArc(const QStringList& args, const QString& folder)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(testsupport::BuiltProgramDir() + "/res/arc", args);
    // -1 stands for a timeout or crash; otherwise the archiver's own exit code is returned.
    if (!p.waitForFinished(testsupport::LongWaitMs) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    return p.exitCode();
}

bool IsOptimizedLine(const QString& line, const QString& path)
{
    // The path is escaped so that characters such as "." or "+" in it match literally. An example
    // match is "/a/x.zip - Running... - Done! (3s) - Saved space: 0.125 (12%) Mb". A negative
    // saving is accepted too.
    return QRegularExpression(
               "^" + QRegularExpression::escape(path) +
               " - Running\\.\\.\\. - Done! \\(\\d+s\\) - Saved space: -?\\d+\\.\\d{3} \\(-?\\d+%\\) Mb$")
        .match(line)
        .hasMatch();
}

bool IsUnpackedLine(const QString& line, const QString& path, qint64 archiveBytes)
{
    // Megabytes are bytes / 1048576 with three decimals in the default locale: 1572864 bytes gives
    // "1.500" under the English locale the tests set.
    const QString mb = QLocale().toString(double(archiveBytes) / 1048576, 'f', 3);
    return QRegularExpression("^" + QRegularExpression::escape(path) +
                              " - Running\\.\\.\\. - Done! \\(\\d+s\\) - " + QRegularExpression::escape(mb) +
                              " Mb$")
        .match(line)
        .hasMatch();
}

QMap<QString, QByteArray> UnpackArc(const QString& archive, const QString& outDir)
{
    // Runs inside the archive's folder with -dp naming the output folder. An archive that holds no
    // files also gives an empty map, the same as a failure.
    if (RunArc({"x", archive, "-dp" + outDir}, QFileInfo(archive).path()) != 0)
        return {};
    return ReadTree(outDir);
}

QStringList StatisticsLines(const QString& programFolder)
{
    QStringList lines;
    // size.txt comes first, then numbers.txt; callers compare against that order.
    for (const char* name : {"/res/size.txt", "/res/numbers.txt"}) {
        QStringList one;
        platform::ReadTextLines(programFolder + name, &one);
        lines += one;
    }
    return lines;
}

QStringList ItemLeftovers(const QString& programFolder)
{
    // Lists every entry under res whose name starts with the temporary prefix, hidden and system
    // entries included.
    return QDir(programFolder + "/res")
        .entryList({"~tmp_velmora_*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

} // namespace testworker
