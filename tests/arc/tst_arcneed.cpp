// arc a --need: the memory a pack will hold, printed before the pack. Each
// row runs `arc a --need` and then the real `arc a` of the same command line
// and measures the real run's peak resident set (wait4's ru_maxrss, which
// covers the outside programs it waited for): the peak is never above the
// printed need, the need is never above -lc, and a small input under a large
// -lc needs far less than the limit. --need writes nothing, and a bad
// command line fails with the exit status the pack gives it.
//
// The inputs are made by code (text, a WAV, data that inflates a lot, many
// small streams, a file that only begins like a JPEG) or taken from
// installed Debian package files (7-Zip's 7zz, an x86-64 ELF the build
// needs; the gzip-packed changelogs under /usr/share/doc, with zlib streams
// made by code beside them; PNG icons, C headers, a photograph of
// python-matplotlib-data).
#include "arctest.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QtEndian>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace arctest;

namespace {

constexpr qint64 MB = 1 << 20;

struct Run {
    int exitCode = -1;
    qint64 peak = 0; // bytes resident at most, the run and what it waited for
    QByteArray out;
};

// Runs res/arc with args in cwd through arc_peak (stdin /dev/null, stdout
// to a file, the peak and exit status on stderr to another) and waits for
// it with wait4, however long it takes. arc_peak starts res/arc from a
// process of its own, small: Linux counts in a child's peak what the
// process that started it held, which here would be this test's own data.
Run RunMeasured(const QStringList& args, const QString& cwd, const QString& outFile)
{
    Run r;
    QByteArray peakTool = (QCoreApplication::applicationDirPath() + "/arc_peak").toLocal8Bit();
    std::vector<QByteArray> store;
    store.push_back(peakTool);
    store.push_back(ArcPath().toLocal8Bit());
    for (const QString& a : args)
        store.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& s : store)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const QByteArray outPath = outFile.toLocal8Bit(), errPath = (outFile + ".peak").toLocal8Bit();
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const QByteArray dir = cwd.toLocal8Bit();
    posix_spawn_file_actions_addchdir_np(&fa, dir.constData());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, peakTool.constData(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return r;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.out = ReadFile(outFile);
    // The last line arc_peak wrote (res/arc's own messages come before it).
    const QList<QByteArray> lines = ReadFile(outFile + ".peak").trimmed().split('\n');
    QFile::remove(outFile + ".peak");
    const QList<QByteArray> words = lines.last().split(' ');
    if (words.size() == 4 && words[0] == "peak" && words[2] == "exit") {
        r.peak = words[1].toLongLong();
        r.exitCode = words[3].toInt();
    }
    return r;
}

// Words of a made-up language in lines: text that the coders treat as text.
QByteArray MakeText(qint64 size, quint32 seed)
{
    static const char* const syllables[] = {"ka", "lo", "mi", "ne", "ru",  "sa",  "to",  "vi",  "ze", "an",
                                            "el", "is", "or", "um", "bra", "tre", "pla", "sto", "qu", "ch"};
    QByteArray out;
    out.reserve(size);
    quint32 x = seed;
    auto next = [&] {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    };
    int column = 0;
    while (out.size() < size) {
        int n = 1 + int(next() % 3);
        for (int k = 0; k < n; ++k)
            out += syllables[next() % 20];
        column += n * 2 + 1;
        if (column > 70) {
            out += ".\n";
            column = 0;
        } else {
            out += ' ';
        }
    }
    out.truncate(size);
    return out;
}

// 16-bit stereo PCM: two tones and a little noise.
QByteArray MakeWav(int seconds)
{
    const int rate = 44100, frames = rate * seconds;
    QByteArray data(frames * 4, 0);
    quint32 x = 7;
    for (int i = 0; i < frames; ++i) {
        x = x * 1103515245u + 12345u;
        const qint16 l = qint16(9000 * std::sin(i * 0.031) + 2000 * std::sin(i * 0.0047) + (x >> 28));
        const qint16 r = qint16(7000 * std::sin(i * 0.027 + 1) + (x >> 27 & 7));
        qToLittleEndian(l, data.data() + 4 * i);
        qToLittleEndian(r, data.data() + 4 * i + 2);
    }
    QByteArray h("RIFF");
    auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        h.append(b, 4);
    };
    auto u16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        h.append(b, 2);
    };
    u32(quint32(36 + data.size()));
    h += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    h += "data";
    u32(quint32(data.size()));
    return h + data;
}

// Copies the files of a Debian package folder that match `filters`, in name
// order, into dir until `limit` bytes; how many bytes were copied.
qint64 CopyFiles(const QString& from, const QStringList& filters, const QString& dir, qint64 limit)
{
    QStringList names;
    QDirIterator it(from, filters, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << it.next();
    names.sort();
    QDir().mkpath(dir);
    qint64 total = 0;
    for (const QString& f : names) {
        const QFileInfo fi(f);
        if (fi.size() < 1024 || total + fi.size() > limit)
            continue;
        if (QFile::copy(f, dir + "/" + QString::number(total) + "-" + fi.fileName()))
            total += fi.size();
    }
    return total;
}

// A zlib stream with its two-byte head, without qCompress's length.
QByteArray Zlib(const QByteArray& data) { return qCompress(data, 9).mid(4); }

// Data that inflates a lot: zeros packed about a thousand times smaller,
// and a zlib stream of such a stream (found again inside its body).
QByteArray MakeInflating()
{
    const QByteArray zeros(3 * MB, '\0');
    return MakeText(64 * 1024, 5) + Zlib(zeros) + MakeText(64 * 1024, 6) +
           Zlib(Zlib(QByteArray(2 * MB, 'z')));
}

// Many short zlib streams of text, each a claim with its head.
QByteArray MakeManyStreams()
{
    QByteArray out;
    for (quint32 i = 0; out.size() < 2 * MB; ++i)
        out += Zlib(MakeText(300 + i % 200, i)) + QByteArray::number(i);
    return out;
}

// A file that begins like a JPEG (start of image, a JFIF head and a frame
// of 16000 x 16000 pixels) but has no scan and no end: no stream at all.
QByteArray MakeFakeJpeg()
{
    QByteArray out = QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000"
                                         "ffc00011083e803e8003011100021101031101");
    quint32 x = 3;
    while (out.size() < 1 * MB) {
        x = x * 1103515245u + 12345u;
        out += char(quint8(x >> 24) % 0xFF); // never a marker
    }
    return out;
}

// Every entry below root with its size and time: what a run may not change.
QStringList Snapshot(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        out << fi.filePath() + " " + QString::number(fi.size()) + " " +
                   QString::number(fi.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

} // namespace

class TestArcNeed : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString in_;   // the inputs (never written by the runs)
    QString work_; // where the archives go

    QString Input(const QString& name) const { return in_ + "/" + name; }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        in_ = dir_.path() + "/in";
        work_ = dir_.path() + "/work";
        QVERIFY(QDir().mkpath(in_));
        QVERIFY(QDir().mkpath(work_));
        WriteFile(Input("text.txt"), MakeText(3 * MB, 1));
        WriteFile(Input("small.txt"), MakeText(200 * 1024, 2));
        WriteFile(Input("tone.wav"), MakeWav(6));
        // An x86-64 program of a Debian package: 7-Zip, which the build needs.
        const QString sevenZip = QStandardPaths::findExecutable("7zz");
        QVERIFY2(!sevenZip.isEmpty(), "7zz (Debian's 7zip) is needed");
        QVERIFY(QFile::copy(QFileInfo(sevenZip).canonicalFilePath(), Input("program")));
        // Deflate-rich: the packages' gzip-packed changelogs one after the
        // other, and zlib streams of text between them.
        QByteArray gz;
        QDirIterator docs("/usr/share/doc", {"*.gz"}, QDir::Files, QDirIterator::Subdirectories);
        while (docs.hasNext() && gz.size() < 2 * MB) {
            gz += ReadFile(docs.next());
            gz += qCompress(MakeText(40 * 1024, quint32(gz.size())), 6).mid(4);
        }
        while (gz.size() < 1 * MB)
            gz += qCompress(MakeText(64 * 1024, quint32(gz.size())), 9).mid(4);
        WriteFile(Input("deflated.bin"), gz);
        // Real groups of Debian package files for the look at the data, and
        // data made to defeat it.
        QVERIFY(CopyFiles("/usr/share/icons", {"*.png"}, Input("icons"), 2 * MB) > MB);
        QVERIFY(CopyFiles("/usr/share/doc", {"*.gz"}, Input("docs"), 1 * MB) > MB / 2);
        QVERIFY(CopyFiles("/usr/include", {"*.h"}, Input("headers"), 1 * MB) > MB / 2);
        // A photograph of python-matplotlib-data, which the build needs.
        const QString photo = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";
        QVERIFY2(QFile::exists(photo), "python-matplotlib-data is needed");
        QVERIFY(QFile::copy(photo, Input("photo.jpg")));
        WriteFile(Input("inflating.bin"), MakeInflating());
        WriteFile(Input("streams.bin"), MakeManyStreams());
        WriteFile(Input("fake.jpg"), MakeFakeJpeg());
    }

    void needAndPeak_data()
    {
        QTest::addColumn<QString>("switches");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("small"); // the need must be far below the limit
        QTest::addColumn<int>("factor"); // the need is at most this times the peak (0: not checked)
        const QStringList text = {"text.txt"}, small = {"small.txt"}, program = {"program"},
                          wav = {"tone.wav"}, deflated = {"deflated.bin"};
        struct Row {
            const char* name;
            const char* switches;
            QStringList files;
            qint64 limitMb;
            bool small;
            int factor = 0;
        };
        // The "look" rows (the designed level's -t -mt2 and 2000 MB): where
        // precomp047 looks at the data (through the filters before it), the
        // need holds for these very files, never below the real peak (on
        // data made to defeat the look as well), and for real files within
        // twice it, where the worst case for any data of their size was 2.5
        // to 10 times it (the photograph's was near its peak already: the
        // row is there for libjxl's share of the JPEG really there).
        // clang-format off
        const Row rows[] = {
            {"mcm x7, small text, 2000 MB", "-m=mcm084:x7", small, 2000, true},
            {"mcm x7, text, 2000 MB", "-m=mcm084:x7", text, 2000, false},
            {"mcm m5, text, -t -mt2 (self-test)", "-m=mcm084:m5 -t -mt2", text, 1000, false},
            {"mcm x7, text, 100 MB, -t", "-m=mcm084:x7 -t", text, 100, false},
            {"lpaq8, text, 80 MB", "-m=lpaq8:6", text, 80, false},
            {"kanzi TPAQX, text, -mt4 -t", "-m=kanzi23:\"b 1m -e TPAQX\" -mt4 -t", text, 300, false},
            {"kanzi BWT CM, text, -mt4", "-m=kanzi23:\"b 1m -e CM -t BWT\" -mt4", text, 500, false},
            {"paq8px, small text", "-m=paq8px159:2", small, 2000, true},
            {"rep+precomp+mcm, text, 2000 MB", "-m=rep+precomp047:cn+mcm084:x7", text, 2000, false},
            {"rep+precomp+mcm, deflated, 333 MB, -t", "-m=rep+precomp047:cn+mcm084:x7 -t", deflated, 333, false},
            {"precomp+lzma, deflated", "-m=precomp047:cn+lzma -t", deflated, 1024, false},
            {"rep+lzma, text twice, 64 MB, -t", "-m=rep+lzma -t", {"text.txt", "copy/text.txt"}, 64, false},
            {"srep+lzma, text, 100 MB", "-m=srep393a+lzma", text, 100, false},
            {"lzma, program, 2000 MB", "-m=lzma", program, 2000, false},
            {"lzma d1mb, text, -mt4", "-m=lzma:d1mb -mt4", text, 2000, false},
            {"exe2+lzma, program, -t", "-m=exe2+lzma -t", program, 500, false},
            {"exe+lzma, program", "-m=exe+lzma", program, 500, false},
            {"razor, program, 64 MB", "-m=razor1037", program, 64, false},
            {"ppmd, text, -t", "-m=ppmd:o8:mem192mb -t", text, 1024, false},
            {"ppmd, small text, 2000 MB", "-m=ppmd:o16:mem512mb", small, 2000, true},
            {"grzip m1, text, -mt4, 64 MB", "-m=grzip:m1 -mt4", text, 64, false},
            {"dict+lzp+ppmd, text", "-m=dict+lzp+ppmd:o8:mem192mb", text, 256, false},
            {"zpaq m3, text", "-m=zpaq:m3", text, 1024, false},
            {"zpaq m5 -t4, text", "-m=zpaq:\"m5 -t4\"", text, 2000, false},
            {"zpaq m5 -t4, program", "-m=zpaq:\"m5 -t4\"", program, 2000, false},
            {"zpaq m5 -t4, everything", "-m=zpaq:\"m5 -t4\"", {"text.txt", "program", "tone.wav", "deflated.bin"}, 2000, false},
            {"delta+lzma, wav", "-m=delta+lzma", wav, 1024, false},
            {"mm+lzma, wav, -t", "-m=mm+lzma -t", wav, 1024, false},
            {"tta, wav, -t", "-m=tta:m3 -t", wav, 256, false},
            {"store, text", "-m0 -t", text, 1024, false},
            {"preset, everything, -t", "-t", {"text.txt", "program", "tone.wav", "deflated.bin"}, 1024, false},
            {"preset, small text, 2000 MB", "", small, 2000, true},
            {"look: PNG icons, kanzi TPAQ", "-m=rep:512mb+precomp047:cn+kanzi23:\"b 10m -e TPAQ -t None\" -t -mt2", {"icons/*"}, 2000, false, 2},
            {"look: gzip documents, lzma", "-m=rep:512mb+precomp047:cn+lzma -t -mt2", {"docs/*"}, 2000, false, 2},
            {"look: photograph, mcm x7", "-m=rep:512mb+precomp047:cn+mcm084:x7 -t -mt2", {"photo.jpg"}, 2000, false, 2},
            {"look: program, exe2 and lpaq8", "-m=rep:512mb+precomp047:cn+exe2+delta+lpaq8:6 -t -mt2", program, 2000, false, 2},
            {"look: C headers, lpaq8", "-m=rep:512mb+precomp047:cn+lpaq8:6 -t -mt2", {"headers/*"}, 2000, false, 2},
            {"look: precomp first, kanzi TPAQ", "-m=precomp047:cn+rep:512mb+kanzi23:\"b 10m -e TPAQ -t None\" -t -mt2", {"docs/*"}, 2000, false, 2},
            {"look: zeros inflating, nested", "-m=rep:512mb+precomp047:cn+lzma -t -mt2", {"inflating.bin"}, 2000, false},
            {"look: many small streams", "-m=rep:512mb+precomp047:cn+lzma -t -mt2", {"streams.bin"}, 2000, false},
            {"look: not a JPEG", "-m=rep:512mb+precomp047:cn+lzma -t -mt2", {"fake.jpg"}, 2000, false},
        };
        // clang-format on
        for (const Row& r : rows)
            QTest::newRow(r.name) << QString(r.switches) << r.files << r.limitMb * MB << r.small << r.factor;
    }

    void needAndPeak()
    {
        QFETCH(QString, switches);
        QFETCH(QStringList, files);
        QFETCH(qint64, limit);
        QFETCH(bool, small);
        QFETCH(int, factor);
        // A second copy of a file, for the repetition filter's rows.
        if (files.contains("copy/text.txt") && !QFile::exists(Input("copy/text.txt"))) {
            QDir().mkpath(Input("copy"));
            QVERIFY(QFile::copy(Input("text.txt"), Input("copy/text.txt")));
        }
        QStringList args = {"a"};
        args += QProcess::splitCommand(switches);
        args << "-lc" + QString::number(limit / MB) + "mb";
        const QString archive = work_ + "/" + QString::number(qHash(QTest::currentDataTag())) + ".arc";
        args << archive;
        for (const QString& f : files)
            args << f;
        const QStringList before = Snapshot(dir_.path());
        const Run need =
            RunMeasured(QStringList{"a", "--need"} + args.mid(1), in_, dir_.path() + "/need.out");
        QFile::remove(dir_.path() + "/need.out");
        QCOMPARE(need.exitCode, 0);
        QCOMPARE(Snapshot(dir_.path()), before); // --need writes nothing
        bool ok = false;
        const qint64 printed = need.out.trimmed().toLongLong(&ok);
        QVERIFY2(ok && printed > 0, need.out.constData());
        const Run real = RunMeasured(args, in_, dir_.path() + "/real.out");
        QFile::remove(dir_.path() + "/real.out");
        QCOMPARE(real.exitCode, 0);
        QFile::remove(archive);
        const QByteArray figures = QByteArray("need ") + QByteArray::number(printed) + ", peak " +
                                   QByteArray::number(real.peak) + ", -lc " + QByteArray::number(limit);
        qInfo("%s: %s", QTest::currentDataTag(), figures.constData());
        // No under-estimate: the measured peak covers the C++ runtime and
        // every library, which the need counts as the program's own part.
        QVERIFY2(real.peak <= printed, figures.constData());
        QVERIFY2(printed <= limit, figures.constData());
        if (small)
            QVERIFY2(printed * 4 <= limit, figures.constData());
        if (factor)
            QVERIFY2(printed <= factor * real.peak, figures.constData());
    }

    // What the look found is kept in a cache folder that is there
    // (ARC_CACHE_DIR) and taken by the next --need of the same bytes, with
    // the same figure; a damaged entry is looked at again, never trusted.
    void lookKeptInCache()
    {
        QTemporaryDir tmp;
        const QString cache = tmp.path() + "/cache";
        QVERIFY(QDir().mkpath(cache));
        const QByteArrayList env = {"ARC_CACHE_DIR=" + cache.toUtf8()};
        const QStringList args = {"a",
                                  "--need",
                                  "-di",
                                  "-t",
                                  "-lc2000mb",
                                  "-m=rep:512mb+precomp047:cn+lzma",
                                  tmp.path() + "/a.arc",
                                  "icons/*",
                                  "docs/*"};
        auto figure = [](const Result& r) { return r.out.trimmed().split('\n').last().toLongLong(); };
        const QByteArray recalled = "from the cache";
        const Result first = RunArc(args, in_, env);
        QCOMPARE(first.exitCode, 0);
        QVERIFY(!first.out.contains(recalled));
        const QStringList entries = QDir(cache).entryList({"*.look"}, QDir::Files);
        QCOMPARE(entries.size(), 1);
        const Result second = RunArc(args, in_, env);
        QCOMPARE(second.exitCode, 0);
        QVERIFY2(second.out.contains(recalled), second.out.constData());
        QCOMPARE(figure(second), figure(first));
        // One byte of the entry's figures changed: its checksum no longer holds.
        const QString entry = cache + "/" + entries[0];
        QByteArray bytes = ReadFile(entry);
        bytes[bytes.size() - 40] = char(bytes[bytes.size() - 40] ^ 0x55);
        WriteFile(entry, bytes);
        const Result damaged = RunArc(args, in_, env);
        QCOMPARE(damaged.exitCode, 0);
        QVERIFY(!damaged.out.contains(recalled));
        QCOMPARE(figure(damaged), figure(first));
        // Without the folder nothing is made (writesNothing).
        QVERIFY(QDir(cache).removeRecursively());
        const Result none = RunArc(args, in_, env);
        QCOMPARE(figure(none), figure(first));
        QVERIFY(!QFileInfo::exists(cache));
    }

    // --need writes nothing: no archive, no temporary file or folder, no
    // cache folder or entry, and an archive it is to add to stays as it was.
    void writesNothing()
    {
        QTemporaryDir tmp;
        const QString cache = tmp.path() + "/cache";
        const QByteArrayList env = {"ARC_CACHE_DIR=" + cache.toUtf8()};
        const QStringList before = Snapshot(tmp.path());
        Result r = RunArc({"a", "--need", "-t", "-m=rep+precomp047:cn+mcm084:m3", tmp.path() + "/new.arc",
                           Input("small.txt")},
                          in_, env);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(Snapshot(tmp.path()), before);
        QVERIFY(!QFileInfo::exists(cache));
        // The preset too (it measures no PPMd order and starts no 7-Zip).
        r = RunArc({"a", "--need", tmp.path() + "/new.arc", "small.txt", "program"}, in_, env);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(Snapshot(tmp.path()), before);
        // An existing archive, with -u and without.
        r = RunArc({"a", "-m=lzma", tmp.path() + "/old.arc", "small.txt"}, in_);
        QCOMPARE(r.exitCode, 0);
        const QStringList withArchive = Snapshot(tmp.path());
        const QByteArray archive = ReadFile(tmp.path() + "/old.arc");
        for (const QStringList& extra : {QStringList{}, QStringList{"-u"}}) {
            r = RunArc(QStringList{"a", "--need"} + extra +
                           QStringList{tmp.path() + "/old.arc", "small.txt", "tone.wav"},
                       in_, env);
            QCOMPARE(r.exitCode, 0);
            QVERIFY(r.out.trimmed().toLongLong() > 0);
            QCOMPARE(Snapshot(tmp.path()), withArchive);
            QCOMPARE(ReadFile(tmp.path() + "/old.arc"), archive);
        }
    }

    // A bad command line, method or file list fails with --need exactly as
    // the pack does (2: command line or method; 1: the run), and prints no
    // figure.
    void sameFaults_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("expected");
        QTest::newRow("unknown switch") << QStringList{"-q", "A", "small.txt"} << 2;
        QTest::newRow("bad memory switch") << QStringList{"-lcxx", "A", "small.txt"} << 2;
        QTest::newRow("unknown method") << QStringList{"-m=lzmb", "A", "small.txt"} << 2;
        QTest::newRow("bad parameter") << QStringList{"-m=lzma:zz9", "A", "small.txt"} << 2;
        QTest::newRow("out of range") << QStringList{"-m=mcm084:x99", "A", "small.txt"} << 2;
        QTest::newRow("bad rule") << QStringList{"-mc:nosuch/lzma", "A", "small.txt"} << 2;
        QTest::newRow("no files named") << QStringList{"A"} << 2;
        QTest::newRow("no files matched") << QStringList{"A", "nothing-here*"} << 1;
        QTest::newRow("not an archive") << QStringList{"-m=lzma", "small.txt", "text.txt"} << 1;
    }

    void sameFaults()
    {
        QFETCH(QStringList, args);
        QFETCH(int, expected);
        QTemporaryDir tmp;
        for (QString& a : args)
            if (a == "A")
                a = tmp.path() + "/a.arc";
        const Result plain = RunArc(QStringList{"a"} + args, in_);
        QCOMPARE(plain.exitCode, expected);
        const QStringList before = Snapshot(tmp.path());
        const Result need = RunArc(QStringList{"a", "--need"} + args, in_);
        QCOMPARE(need.exitCode, expected);
        QVERIFY(need.out.trimmed().isEmpty());
        QCOMPARE(Snapshot(tmp.path()), before);
    }

    // --need belongs to the command a.
    void onlyForAdd()
    {
        QCOMPARE(RunArc({"x", "--need", "a.arc"}, in_).exitCode, 2);
        QCOMPARE(RunArc({"l", "--need", "a.arc"}, in_).exitCode, 2);
    }
};

QTEST_GUILESS_MAIN(TestArcNeed)
#include "tst_arcneed.moc"
