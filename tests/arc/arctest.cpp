/*
 * Builds a fixed fixture tree, runs the built archiver as a child process and inspects what a run
 * leaves behind. MakeTree seeds its generator with a constant, so every run writes the same bytes.
 * ReadTree and EmptyFolders walk a tree and skip symbolic links, which gives comparable views of a
 * source tree and an unpacked copy. Workspace puts the program folder with res/ and the packed
 * tree inside one temporary directory, and List writes the mask files the runs are given.
 */
#include "arctest.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

namespace arctest {

QString ArcPath() { return QCoreApplication::applicationDirPath() + "/res/arc"; }

Result RunArc(const QStringList& args, const QString& cwd, const QByteArrayList& env)
{
    QProcess p;
    p.setWorkingDirectory(cwd);
    if (!env.isEmpty()) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const QByteArray& kv : env) {
            int eq = kv.indexOf('=');
            // Each entry is split at its first '=', so a value may itself contain '='.
            e.insert(QString::fromUtf8(kv.left(eq)), QString::fromUtf8(kv.mid(eq + 1)));
        }
        p.setProcessEnvironment(e);
    }
    p.start(ArcPath(), args);
    Result r;
    if (!p.waitForStarted(testsupport::LongWaitMs))
        return r;
    r.finished = p.waitForFinished(testsupport::LongWaitMs);
    // A run that outlives the wait is killed so the test cannot hang; finished stays false.
    if (!r.finished) {
        p.kill();
        p.waitForFinished(testsupport::LongWaitMs);
    }
    // Crashes and kills report -1 instead of an exit code.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(data);
}

quint32 Crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data) {
        crc ^= quint8(ch);
        // This is the bitwise reflected CRC-32. 0u - (crc & 1u) is all ones only when the low bit
        // is set, so the polynomial is XORed in just then. For example, "123456789" gives
        // 0xCBF43926.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void MakeTree(const QString& root)
{
    // The constant seed gives every run the same random bytes and word order.
    QRandomGenerator rng(20261216);
    auto random = [&](int n) {
        QByteArray b(n, '\0');
        for (int i = 0; i < n; ++i)
            b[i] = char(rng.bounded(256));
        return b;
    };
    const char* words[] = {"archive ", "smaller ", "the ", "of ", "data\n", "grün ", "Zembrick ", "method "};
    QByteArray text;
    while (text.size() < 20000)
        text += words[rng.bounded(8)];
    WriteFile(root + "/text.txt", text);
    WriteFile(root + "/with blank ä.txt", text.left(3000));
    WriteFile(root + "/rand.bin", random(8000));
    QByteArray same = random(16000);
    WriteFile(root + "/sub/same1.dat", same);
    WriteFile(root + "/sub/other folder/same2.dat", same);
    // A small x86 "executable": an ELF head and code with relative calls.
    QByteArray exe("\x7f"
                   "ELF\x02\x01\x01",
                   7);
    exe += QByteArray(57, '\0');
    exe[18] = '\x3e'; // e_machine: x86-64
    // Each round adds 17 bytes: 4 of prologue, a call and a conditional jump with the same 4-byte
    // offset, and 2 of epilogue. From the 64-byte head, 467 rounds reach 8003 bytes.
    for (int i = 0; exe.size() < 8000; ++i) {
        exe += "\x55\x48\x89\xe5";
        exe += '\xe8';
        qint32 rel = qint32(rng.bounded(4000)) - 2000;
        exe += QByteArray(reinterpret_cast<const char*>(&rel), 4);
        exe += "\x0f\x84";
        exe += QByteArray(reinterpret_cast<const char*>(&rel), 4);
        exe += "\x5d\xc3";
    }
    WriteFile(root + "/prog.exe", exe);
    // A 64 x 32 24-bit bitmap with a smooth gradient.
    QByteArray bmp("BM", 2);
    // The head is 54 bytes ("BM" and zeros), followed by 64 × 32 × 3 = 6144 pixel bytes in blue,
    // green, red order.
    bmp += QByteArray(52, '\0');
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            bmp += char(x * 4);
            bmp += char(y * 8);
            bmp += char(x + y);
        }
    WriteFile(root + "/pic.bmp", bmp);
    WriteFile(root + "/.hidden/h.TXT", "hidden text\r\n");
    WriteFile(root + "/noext", "a file without a dot\n");
    WriteFile(root + "/empty.txt", "");
    QFile::link(root + "/text.txt", root + "/link.txt");
    QFile::link(root + "/sub", root + "/linkdir");
}

QMap<QString, QByteArray> ReadTree(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString path = it.next();
        // Links are skipped so that link.txt and linkdir are not read as copies of their targets.
        if (QFileInfo(path).isSymLink())
            continue;
        files.insert(QDir(root).relativeFilePath(path), ReadFile(path));
    }
    return files;
}

QStringList EmptyFolders(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString path = it.next();
        if (QFileInfo(path).isSymLink())
            continue;
        // A folder counts as empty only when it holds no entry at all, hidden entries included.
        if (QDir(path)
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                .isEmpty())
            out << QDir(root).relativeFilePath(path);
    }
    out.sort();
    return out;
}

Workspace::Workspace()
{
    program = dir.path() + "/prog";
    work = dir.path() + "/work dir ü";
    QDir().mkpath(program + "/res");
    MakeTree(work);
}

QString Workspace::List(const QString& name, const QStringList& masks) const
{
    QByteArray data;
    for (const QString& m : masks)
        data += m.toUtf8() + "\r\n";
    WriteFile(res(name), data);
    return "res/" + name;
}

QByteArray PartData(const QByteArray& a)
{
    if (a.size() < 40)
        return QByteArray();
    // The length is a little-endian u64 at offset 16, which is 8 bytes into the part head. Bytes
    // 10 00 00 00 00 00 00 00 there give 16 data bytes from offset 40.
    quint64 n = 0;
    for (int i = 7; i >= 0; --i)
        n = n << 8 | quint8(a[16 + i]);
    return a.mid(40, qsizetype(n));
}

QStringList Leftovers(const Workspace& ws)
{
    QStringList out;
    for (const QString& n :
         QDir(ws.program + "/res").entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot))
        if (!n.endsWith("_in.txt"))
            out << n;
    return out;
}

} // namespace arctest
