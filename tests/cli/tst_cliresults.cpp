// The real zembrick-cli on inputs that must fail and say why (an empty, a
// truncated and password-protected archives (zip, 7z, RAR 4 and 5), folders holding a
// FIFO (beside a link, which is kept) or a file that cannot be read, an output folder that refuses writing)
// and on results whose names are taken (a batch of corpus.zip and corpus.7z
// beside a NAME_optimized.arc the user has, an input that replaces itself by
// a taken NAME.arc).
//
// Root reads every file and writes every folder whatever their modes: when
// the tests run as root, the cases that need a refusal run the command as
// the user "nobody" (uid 65534) over folders made over to it.
#include "e2edata.h"
#include "rarwriter.h"

#include "clifolder.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t Nobody = 65534;

// With a tmp/ folder of its own beside res/.
class ResultsFolder : public CliFolder {
public:
    ResultsFolder() { QDir().mkpath(path() + "/tmp"); }
};

struct Ran {
    int code = -1;
    bool crashed = true;
    QByteArray err;
    QList<QJsonObject> objects;
};

// Makes path and everything below it (links themselves) the given user's.
void GiveTo(const QString& path, uid_t user)
{
    QVERIFY(::lchown(QFile::encodeName(path).constData(), user, user) == 0);
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        for (const QString& name :
             QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            GiveTo(path + "/" + name, user);
}

// asNobody: the command runs as "nobody" when the test runs as root.
Ran Run(const CliFolder& folder, const QStringList& args, bool asNobody = false)
{
    QProcess p;
    p.setWorkingDirectory(QDir::tempPath());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", folder.path() + "/tmp");
    p.setProcessEnvironment(env);
    if (asNobody && ::geteuid() == 0) {
        p.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
                ::_exit(125);
        });
    }
    p.start(folder.program(), QStringList{"--json"} + args);
    Ran ran;
    if (!p.waitForFinished(testsupport::LongWaitMs)) {
        p.kill();
        p.waitForFinished();
        return ran;
    }
    ran.crashed = p.exitStatus() != QProcess::NormalExit;
    ran.code = p.exitCode();
    ran.err = p.readAllStandardError();
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            ran.objects << QJsonDocument::fromJson(line).object();
    return ran;
}

bool Run7z(const QString& folder, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(testsupport::BuiltProgramDir() + "/res/7z", args);
    return p.waitForFinished(testsupport::LongWaitMs) && p.exitStatus() == QProcess::NormalExit &&
           p.exitCode() == 0;
}

void Write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// Every name below dir with what it is: bytes of a file, "->target" of a
// link, "(folder)", "(other)".
QMap<QString, QByteArray> Snapshot(const QString& dir, const QString& prefix = {})
{
    QMap<QString, QByteArray> out;
    for (const QFileInfo& e :
         QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString name = prefix + e.fileName();
        if (e.isSymLink())
            out.insert(name, "->" + QFile::encodeName(e.symLinkTarget()));
        else if (e.isDir()) {
            out.insert(name, "(folder)");
            out.insert(Snapshot(e.filePath(), name + "/"));
        } else if (e.isFile())
            out.insert(name, e.isReadable() || ::geteuid() == 0 ? Read(e.filePath()) : "(unreadable)");
        else
            out.insert(name, "(other)");
    }
    return out;
}

} // namespace

class CliResultsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(QFile::exists(QStringLiteral(CLI_PATH)));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // DIR: the items' folder
        // clang-format off
        QTest::newRow("empty zip")             << "empty" << "the input holds no files";
        QTest::newRow("truncated zip")         << "truncated" << "the input could not be unpacked";
        QTest::newRow("encrypted zip")         << "encrypted zip" << "encrypted archive";
        QTest::newRow("7z, encrypted names")   << "encrypted 7z" << "encrypted archive";
        QTest::newRow("encrypted RAR 4")       << "encrypted rar4" << "encrypted archive: member tool.exe";
        QTest::newRow("encrypted RAR 5")       << "encrypted rar5" << "encrypted archive: member tool.exe";
        QTest::newRow("folder with a FIFO")    << "fifo" << "a special file: pipe";
        QTest::newRow("folder, FIFO beside a link") << "link and fifo" << "a special file: sub/pipe";
        QTest::newRow("folder, unreadable file") << "unreadable" << "cannot be read: sub/secret.txt";
        QTest::newRow("unreadable zip")        << "unreadable zip" << "cannot be read: in.zip";
        QTest::newRow("folder refuses writing") << "read-only" << "the folder refuses writing: DIR";
        // clang-format on
    }

    // Each fails with exit status 1 and its reason, on the final line and in
    // the JSON, without a trial where none could help; the input and its
    // folder stay as they were and nothing is left in res/.
    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        ResultsFolder folder;
        QTemporaryDir items;
        const QString dir = items.path() + "/in";
        QVERIFY(QDir().mkpath(dir));
        const QString source = items.path() + "/source";
        testworker::WriteSampleFiles(source);
        QString input = dir + "/in.zip";
        bool asNobody = false;
        if (kind == "empty") {
            // The end record of a zip that holds nothing.
            Write(input, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
        } else if (kind == "truncated") {
            QVERIFY(testworker::MakeStoredZip(source, items.path() + "/whole.zip"));
            Write(input, Read(items.path() + "/whole.zip").left(3000));
        } else if (kind == "encrypted zip") {
            QVERIFY(Run7z(source, {"a", "-tzip", "-pSECRET", "-r", input, "*"}));
        } else if (kind == "encrypted 7z") {
            input = dir + "/in.7z";
            QVERIFY(Run7z(source, {"a", "-t7z", "-mhe=on", "-pSECRET", "-r", input, "*"}));
        } else if (kind.startsWith("encrypted rar")) {
            input = dir + "/in.rar";
            testsupport::RarArchive rar;
            const auto files = testworker::ReadTree(source);
            for (auto it = files.begin(); it != files.end(); ++it)
                rar.entries << testsupport::RarEntry{it.key().toUtf8(), it.value()};
            rar.entries.last().encrypted = true;
            Write(input, kind.endsWith('4') ? testsupport::Rar4(rar) : testsupport::Rar5(rar));
        } else if (kind == "unreadable zip") {
            QVERIFY(testworker::MakeStoredZip(source, input));
            QVERIFY(QFile::setPermissions(input, QFileDevice::WriteOwner));
            asNobody = true;
        } else if (kind == "read-only") {
            QVERIFY(testworker::MakeStoredZip(source, input));
            QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                   QFileDevice::ReadOther | QFileDevice::ExeOther));
            asNobody = true;
        } else {
            input = dir + "/folder";
            testworker::WriteSampleFiles(input);
            if (kind == "link and fifo") {
                // The link is kept; the FIFO after it fails the item.
                QVERIFY(QDir().mkpath(input + "/sub"));
                QVERIFY(QFile::link("../a.txt", input + "/sub/b-link"));
                QVERIFY(::mkfifo(QFile::encodeName(input + "/sub/pipe").constData(), 0644) == 0);
            } else if (kind == "fifo") {
                QVERIFY(::mkfifo(QFile::encodeName(input + "/pipe").constData(), 0644) == 0);
            } else {
                Write(input + "/sub/secret.txt", "nobody may read this");
                QVERIFY(QFile::setPermissions(input + "/sub/secret.txt", QFileDevice::WriteOwner));
                asNobody = true;
            }
        }
        // The temporary folders can be removed again afterwards.
        struct Writable {
            QString dir;
            ~Writable()
            {
                QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner);
            }
        } writable{dir};
        if (asNobody && ::geteuid() == 0) {
            GiveTo(folder.path(), Nobody);
            GiveTo(items.path(), Nobody);
        }
        const QMap<QString, QByteArray> before = Snapshot(items.path());

        const Ran ran = Run(folder, {"--level", "fastest", input}, asNobody);
        QVERIFY2(!ran.crashed && ran.code != 125, ran.err.constData());
        QCOMPARE(ran.code, 1);
        QCOMPARE(ran.objects.size(), 1);
        reason.replace("DIR", dir);
        QCOMPARE(ran.objects[0].value("status").toString(), QString("failed"));
        QCOMPARE(ran.objects[0].value("reason").toString(), reason);
        QVERIFY2(ran.err.contains(": failed: " + reason.toUtf8() + " in "), ran.err.constData());
        // Known before the first trial.
        QVERIFY2(!ran.err.contains(": Test - "), ran.err.constData());
        QCOMPARE(Snapshot(items.path()), before);
        QCOMPARE(folder.leftovers(), QStringList());
    }

    void unpackingOnlyFailure_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("truncated zip") << "truncated"
                                       << "the input could not be unpacked";
        QTest::newRow("encrypted zip") << "encrypted"
                                       << "encrypted archive";
    }

    // --unpack-only gives the window's words as well.
    void unpackingOnlyFailure()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        ResultsFolder folder;
        QTemporaryDir items;
        const QString source = items.path() + "/source";
        testworker::WriteSampleFiles(source);
        const QString input = items.path() + "/in.zip";
        if (kind == "truncated") {
            QVERIFY(testworker::MakeStoredZip(source, items.path() + "/whole.zip"));
            Write(input, Read(items.path() + "/whole.zip").left(3000));
        } else {
            QVERIFY(Run7z(source, {"a", "-tzip", "-pSECRET", "-r", input, "*"}));
        }
        const Ran ran = Run(folder, {"--unpack-only", input});
        QVERIFY(!ran.crashed);
        QCOMPARE(ran.code, 1);
        QCOMPARE(ran.objects.size(), 1);
        QCOMPARE(ran.objects[0].value("status").toString(), QString("failed"));
        QCOMPARE(ran.objects[0].value("reason").toString(), reason);
        QCOMPARE(folder.leftovers(), QStringList());
    }

    void takenNames_data()
    {
        QTest::addColumn<QStringList>("inputs");  // made from the sample files beside the taken names
        QTest::addColumn<QStringList>("taken");   // names the user has
        QTest::addColumn<bool>("replace");        // --replace
        QTest::addColumn<QStringList>("results"); // where each input's result goes
        QTest::addColumn<QStringList>("after");   // the folder's names afterwards
        // clang-format off
        QTest::newRow("zip and 7z of one name, the name taken")
            << QStringList{"corpus.zip", "corpus.7z"} << QStringList{"corpus_optimized.arc"} << false
            << QStringList{"corpus_optimized-2.arc", "corpus_optimized-3.arc"}
            << QStringList{"corpus.7z", "corpus.zip", "corpus_optimized-2.arc", "corpus_optimized-3.arc", "corpus_optimized.arc"};
        QTest::newRow("zip and 7z of one name")
            << QStringList{"corpus.zip", "corpus.7z"} << QStringList{} << false
            << QStringList{"corpus_optimized.arc", "corpus_optimized-2.arc"}
            << QStringList{"corpus.7z", "corpus.zip", "corpus_optimized-2.arc", "corpus_optimized.arc"};
        QTest::newRow("replaced by a taken name")
            << QStringList{"x.zip"} << QStringList{"x.arc", "x-2.arc"} << true
            << QStringList{"x-3.arc"} << QStringList{"x-2.arc", "x-3.arc", "x.arc"};
        // clang-format on
    }

    // The result takes the next free name and says so; nothing the user has
    // is overwritten, every result unpacks to the input's files.
    void takenNames()
    {
        QFETCH(QStringList, inputs);
        QFETCH(QStringList, taken);
        QFETCH(bool, replace);
        QFETCH(QStringList, results);
        QFETCH(QStringList, after);
        ResultsFolder folder;
        QTemporaryDir items, scratch;
        const QString source = scratch.path() + "/source";
        const auto files = testworker::WriteSampleFiles(source);
        QStringList args{"--level", "fastest"};
        if (replace)
            args << "--replace";
        for (const QString& name : inputs) {
            const QString path = items.path() + "/" + name;
            if (name.endsWith(".zip"))
                QVERIFY(testworker::MakeStoredZip(source, path));
            else
                QVERIFY(Run7z(source, {"a", "-t7z", "-mx=0", "-r", path, "*"}));
            args << path;
        }
        for (const QString& name : taken)
            Write(items.path() + "/" + name, "the user's own " + name.toUtf8());

        const Ran ran = Run(folder, args);
        QVERIFY2(!ran.crashed && ran.code == 0, ran.err.constData());
        QCOMPARE(ran.objects.size(), inputs.size());
        for (int i = 0; i < inputs.size(); ++i) {
            const QJsonObject o = ran.objects[i];
            QCOMPARE(o.value("status").toString(), QString("optimized"));
            QCOMPARE(o.value("result").toString(), items.path() + "/" + results[i]);
            QCOMPARE(testworker::UnpackArc(items.path() + "/" + results[i],
                                           scratch.path() + "/out" + QString::number(i)),
                     files);
            const QString first = QString(replace ? "x.arc" : "corpus_optimized.arc");
            const bool moved = results[i] != first;
            QCOMPARE(o.contains("note"), moved);
            if (moved) {
                const QString note = first + ": the name is taken, the result goes to " + results[i];
                QCOMPARE(o.value("note").toString(), note);
                QVERIFY2(ran.err.contains(" -> " + (items.path() + "/" + results[i]).toUtf8() + " (" +
                                          note.toUtf8() + ")"),
                         ran.err.constData());
            }
        }
        QCOMPARE(QDir(items.path()).entryList(QDir::Files), after);
        for (const QString& name : taken)
            QCOMPARE(Read(items.path() + "/" + name), "the user's own " + name.toUtf8());
        QCOMPARE(folder.leftovers(), QStringList());
    }
};

QTEST_MAIN(CliResultsTest)
#include "tst_cliresults.moc"
