// The program run from a folder it may not write, as when root installed it
// and a user runs it: the real zembrick-cli and the real window (offscreen)
// pack an item with their work files in the user's folders, read only the
// shipped files of the program's folder and leave it as it was; the
// statistics go to the user's config folder; a planted link or a folder of
// another user is never used. A folder's mode stops no write of root's, so
// run as root the tests run in a child as "nobody" (the parent removes what
// they made); as another user the program folder is made read-only.
#include "fakes.h"
#include "updateserver.h"

#include "app/appstate.h"
#include "app/pages.h"
#include "platform/filesystem.h"
#include "platform/programdir.h"
#include "shared/state.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A program folder as installed: the command and its res/, which nobody
// but root may write (this user may not).
class ReadOnlyProgramFolder {
public:
    ReadOnlyProgramFolder()
    {
        QDir().mkpath(dir_.path() + "/res");
        const QString built = testsupport::BuiltProgramDir() + "/res/";
        for (const char* name : {"arc", "7z"})
            QFile::link(QFileInfo(built + name).canonicalFilePath(), dir_.path() + "/res/" + name);
        for (const char* name : {"version0.txt", "rese.png", "res.png", "reke.png", "reke.txt"})
            QFile::copy(built + name, dir_.path() + "/res/" + name);
        QFile::copy(QStringLiteral(CLI_PATH), program());
        before_ = Listing();
        chmod(QFile::encodeName(dir_.path() + "/res").constData(), 0555);
        chmod(QFile::encodeName(dir_.path()).constData(), 0555);
    }
    ~ReadOnlyProgramFolder()
    {
        chmod(QFile::encodeName(dir_.path()).constData(), 0755);
        chmod(QFile::encodeName(dir_.path() + "/res").constData(), 0755);
    }
    QString path() const { return dir_.path(); }
    QString program() const { return dir_.path() + "/zembrick-cli"; }
    // Writes there are really refused to this user.
    bool WritesStopped() const
    {
        return access(QFile::encodeName(dir_.path() + "/res").constData(), W_OK) != 0;
    }
    // Every name below it with its size, as it was made.
    QStringList Listing() const
    {
        QStringList names;
        QDirIterator it(dir_.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            names << QDir(dir_.path()).relativeFilePath(info.filePath()) +
                         (info.isDir() ? QString() : " " + QString::number(info.size()));
        }
        names.sort();
        return names;
    }
    QStringList Before() const { return before_; }

private:
    QTemporaryDir dir_;
    QStringList before_;
};

void Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A small zip of texts made by the real 7-Zip.
QString MakeZip(const QString& dir)
{
    QDir().mkpath(dir + "/src");
    QByteArray text;
    for (int line = 0; line < 3000; ++line)
        text += "line " + QByteArray::number(line % 41) + " of a text that repeats itself\n";
    Write(dir + "/src/a.txt", text);
    Write(dir + "/src/b.log", text.left(20000));
    QProcess p;
    p.setWorkingDirectory(dir + "/src");
    p.start(testsupport::BuiltProgramDir() + "/res/7z",
            {"a", "-tzip", "-mx1", dir + "/x.zip", "a.txt", "b.log"});
    if (!p.waitForFinished(testsupport::LongWaitMs) || p.exitCode() != 0)
        return QString();
    return dir + "/x.zip";
}

QString ModeOf(const QString& path)
{
    struct stat st;
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("(missing)");
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("(link)");
    return QString::number(st.st_mode & 07777, 8);
}

QStringList Entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

struct Ran {
    int code = -1;
    QByteArray err;
};

Ran RunCli(const ReadOnlyProgramFolder& folder, const QProcessEnvironment& env, const QStringList& args)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QDir::tempPath());
    p.start(folder.program(), args);
    Ran ran;
    if (!p.waitForFinished(testsupport::LongWaitMs)) {
        p.kill();
        p.waitForFinished();
        return ran;
    }
    ran.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    ran.err = p.readAllStandardError();
    return ran;
}

// The user's folders of one case below a scratch folder: home/, cache/,
// config/, tmp/ (TMPDIR) and elsewhere/ (where planted links point).
struct UserFolders {
    QTemporaryDir scratch;
    QString Path(const QString& relative) const { return scratch.path() + "/" + relative; }
    UserFolders()
    {
        for (const char* name : {"home", "cache", "config", "tmp", "elsewhere"})
            QDir().mkpath(Path(name));
    }
};

} // namespace

class UserFoldersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cliRunsFromReadOnlyFolder_data();
    void cliRunsFromReadOnlyFolder();
    void cliRefusesWithoutWorkFolder();
    void windowRunsFromReadOnlyFolder();
    void windowFetchesIntoWorkFolder();
};

void UserFoldersTest::initTestCase()
{
    ReadOnlyProgramFolder folder;
    if (!folder.WritesStopped())
        QSKIP("this user may write any folder (root without a \"nobody\" to run as)");
}

void UserFoldersTest::cliRunsFromReadOnlyFolder_data()
{
    // setup: what the user's folders hold before the run; the variables
    // are set when the column is not empty ("-" leaves it unset), relative
    // to the scratch folder. work: where the work files go; kept: where the
    // statistics go ("TMP/" is $TMPDIR).
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("cacheHome");
    QTest::addColumn<QString>("configHome");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("work");
    QTest::addColumn<QString>("kept");
    const QString uid = QString::number(geteuid());
    const QString tmpWork = "tmp/zembrick-" + uid;
    // clang-format off
    QTest::newRow("xdg folders")        << ""                << "cache"     << "config" << "home" << "cache/zembrick"      << "config/zembrick";
    QTest::newRow("home only")          << ""                << "-"         << "-"      << "home" << "home/.cache/zembrick" << "home/.config/zembrick";
    QTest::newRow("missing cache home") << ""                << "cache/a/b" << "config" << "home" << "cache/a/b/zembrick"  << "config/zembrick";
    QTest::newRow("no home")            << ""                << "-"         << "-"      << "-"    << tmpWork               << tmpWork;
    QTest::newRow("relative xdg")       << ""                << "rel"       << "rel"    << "-"    << tmpWork               << tmpWork;
    QTest::newRow("cache opened up")    << "open cache"      << "cache"     << "config" << "home" << "cache/zembrick"      << "config/zembrick";
    QTest::newRow("cache is a link")    << "link cache"      << "cache"     << "config" << "home" << tmpWork               << "config/zembrick";
    QTest::newRow("cache res a link")   << "link cache res"  << "cache"     << "config" << "home" << tmpWork               << "config/zembrick";
    QTest::newRow("cache is a file")    << "file cache"      << "cache"     << "config" << "home" << tmpWork               << "config/zembrick";
    QTest::newRow("config is a link")   << "link config"     << "cache"     << "config" << "home" << "cache/zembrick"      << "cache/zembrick";
    QTest::newRow("another user's")     << "foreign cache"   << "FOREIGN"   << "config" << "home" << tmpWork               << "config/zembrick";
    // clang-format on
}

void UserFoldersTest::cliRunsFromReadOnlyFolder()
{
    QFETCH(QString, setup);
    QFETCH(QString, cacheHome);
    QFETCH(QString, configHome);
    QFETCH(QString, home);
    QFETCH(QString, work);
    QFETCH(QString, kept);
    // FOREIGN: a base folder whose zembrick/ another user made.
    const QString foreign = QFile::decodeName(qgetenv("ZEM_TEST_FOREIGN"));
    if (cacheHome == "FOREIGN" && foreign.isEmpty())
        QSKIP("no folder of another user (the tests run as root only can make one)");
    ReadOnlyProgramFolder folder;
    UserFolders user;
    if (setup == "open cache") {
        QVERIFY(QDir().mkpath(user.Path("cache/zembrick/res")));
        QVERIFY(chmod(QFile::encodeName(user.Path("cache/zembrick")).constData(), 0755) == 0);
        QVERIFY(chmod(QFile::encodeName(user.Path("cache/zembrick/res")).constData(), 0775) == 0);
    } else if (setup == "link cache") {
        QVERIFY(QFile::link(user.Path("elsewhere"), user.Path("cache/zembrick")));
    } else if (setup == "link cache res") {
        QVERIFY(QDir().mkpath(user.Path("cache/zembrick")));
        QVERIFY(QFile::link(user.Path("elsewhere"), user.Path("cache/zembrick/res")));
    } else if (setup == "file cache") {
        Write(user.Path("cache/zembrick"), "not a folder");
    } else if (setup == "link config") {
        QVERIFY(QFile::link(user.Path("elsewhere"), user.Path("config/zembrick")));
    }
    const QString input = MakeZip(user.Path("items"));
    QVERIFY(!input.isEmpty());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", user.Path("tmp"));
    for (const auto& [name, value] : {std::pair{"XDG_CACHE_HOME", cacheHome},
                                      std::pair{"XDG_CONFIG_HOME", configHome}, std::pair{"HOME", home}}) {
        if (value == "-")
            env.remove(name);
        else
            env.insert(name, value == "rel" ? value : value == "FOREIGN" ? foreign : user.Path(value));
    }
    const Ran ran = RunCli(folder, env, {"--preset", "0", "--stats", input});
    QVERIFY2(ran.code == 0, ran.err.constData());
    QVERIFY2(!ran.err.contains("cannot"), ran.err.constData());

    // The result beside the input; the program's folder as it was.
    QVERIFY(QFileInfo(user.Path("items/x_optimized.arc")).isFile());
    QCOMPARE(folder.Listing(), folder.Before());
    // The work folder and its res/ are private, and emptied at the end.
    QCOMPARE(ModeOf(user.Path(work)), QStringLiteral("700"));
    QCOMPARE(ModeOf(user.Path(work + "/res")), QStringLiteral("700"));
    QCOMPARE(Entries(user.Path(work + "/res")), QStringList());
    // The statistics are kept for the next run.
    QCOMPARE(ModeOf(user.Path(kept)), QStringLiteral("700"));
    QStringList lines;
    QVERIFY(platform::ReadTextLines(user.Path(kept + "/size.txt"), &lines));
    QVERIFY(lines.value(0).toLongLong() > 0);
    QVERIFY(platform::ReadTextLines(user.Path(kept + "/numbers.txt"), &lines));
    QCOMPARE(lines.value(0), QStringLiteral("1"));
    // A planted link was not followed: its target got nothing, and the link
    // and a planted file are still there.
    QCOMPARE(Entries(user.Path("elsewhere")), QStringList());
    if (setup == "link cache")
        QCOMPARE(ModeOf(user.Path("cache/zembrick")), QStringLiteral("(link)"));
    if (setup == "link cache res")
        QCOMPARE(ModeOf(user.Path("cache/zembrick/res")), QStringLiteral("(link)"));
    if (setup == "file cache")
        QVERIFY(QFileInfo(user.Path("cache/zembrick")).isFile());
    // Another user's folder keeps its mode.
    if (setup == "foreign cache")
        QCOMPARE(ModeOf(foreign + "/zembrick"), QStringLiteral("755"));

    // A second run finds its statistics there.
    QVERIFY(QFile::remove(user.Path("items/x_optimized.arc")));
    const Ran again = RunCli(folder, env, {"--preset", "0", "--stats", "--json", input});
    QVERIFY2(again.code == 0, again.err.constData());
    QVERIFY(platform::ReadTextLines(user.Path(kept + "/numbers.txt"), &lines));
    QCOMPARE(lines.value(0), QStringLiteral("2"));
    QCOMPARE(folder.Listing(), folder.Before());
}

void UserFoldersTest::cliRefusesWithoutWorkFolder()
{
    // The cache folder and the one in TMPDIR are both links: nothing can be
    // packed, and the command says why in one line.
    ReadOnlyProgramFolder folder;
    UserFolders user;
    QVERIFY(QFile::link(user.Path("elsewhere"), user.Path("cache/zembrick")));
    QVERIFY(QFile::link(user.Path("elsewhere"), user.Path("tmp/zembrick-" + QString::number(geteuid()))));
    const QString input = MakeZip(user.Path("items"));
    QVERIFY(!input.isEmpty());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", user.Path("tmp"));
    env.insert("XDG_CACHE_HOME", user.Path("cache"));
    env.insert("XDG_CONFIG_HOME", user.Path("config"));
    const Ran ran = RunCli(folder, env, {"--preset", "0", input});
    QCOMPARE(ran.code, 1);
    QVERIFY2(ran.err.contains("no work folder") && ran.err.contains("is a link or not a folder"),
             ran.err.constData());
    QCOMPARE(ran.err.trimmed().count('\n'), 0);
    QCOMPARE(Entries(user.Path("elsewhere")), QStringList());
    QCOMPARE(Entries(user.Path("items")), (QStringList{"src", "x.zip"}));
    QCOMPARE(folder.Listing(), folder.Before());
}

void UserFoldersTest::windowRunsFromReadOnlyFolder()
{
    ReadOnlyProgramFolder folder;
    UserFolders user;
    platform::SetProgramDir(folder.path());
    const QByteArray cacheBefore = qgetenv("XDG_CACHE_HOME"), configBefore = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(user.Path("cache")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(user.Path("config")));
    const QString input = MakeZip(user.Path("items"));
    QVERIFY(!input.isEmpty());
    {
        FakeDesktop desktop;
        Windows w;
        w->FormDropFiles({input});
        ChooseItem(w->Control<QComboBox>("ComboBox5"), 0); // fastest, FreeArc only
        QTest::mouseClick(w->Control("Button1"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->RunInProgress(), testsupport::LongWaitMs);
        // The worker sets the controls on the window thread and waits for
        // it, so they are final once it has ended (an error that ends the
        // run leaves "Wait..." and the line without "Done!").
        QCoreApplication::sendPostedEvents();
        QVERIFY2(desktop.Count("error") == 0, qPrintable(desktop.boxes.value(0).text));
        const QString line = w->Control<QListWidget>("ListBox1")->item(0)->text();
        QVERIFY2(line.startsWith(input + " - Running... - Done! (") && line.endsWith(" Mb"),
                 qPrintable(line));
        QCOMPARE(w->ControlText("Button1"), QStringLiteral("Start!"));
        QCOMPARE(w->ControlText("Label16"), QStringLiteral("Done!"));
    }
    QVERIFY(QFileInfo(user.Path("items/x_optimized.arc")).isFile());
    QCOMPARE(folder.Listing(), folder.Before());
    QCOMPARE(ModeOf(user.Path("cache/zembrick/res")), QStringLiteral("700"));
    QCOMPARE(Entries(user.Path("cache/zembrick/res")), QStringList());
    QStringList lines;
    QVERIFY(platform::ReadTextLines(user.Path("config/zembrick/numbers.txt"), &lines));
    QCOMPARE(lines.value(0), QStringLiteral("1"));
    // The next window shows them; its "Later" keeps the day there too, and
    // the window after it reads that day.
    {
        FakeDesktop desktop;
        Windows w;
        QCOMPARE(w->ControlText("Label13"), QStringLiteral("1"));
        w.form3->Button2Click();
    }
    QVERIFY(QFileInfo(user.Path("config/zembrick/date.txt")).isFile());
    {
        FakeDesktop desktop;
        Windows w;
        QCOMPARE(app::State().postponedDateText, app::State().todayText);
    }
    QCOMPARE(folder.Listing(), folder.Before());
    qputenv("XDG_CACHE_HOME", cacheBefore);
    qputenv("XDG_CONFIG_HOME", configBefore);
    platform::SetProgramDir(QString());
}

void UserFoldersTest::windowFetchesIntoWorkFolder()
{
    // With an update server the version text and the announcement are
    // fetched into the work folder, and shown from there in place of the
    // shipped ones.
    UpdateServer server;
    server.Set("version.txt", "1.04");
    server.Set("ver_103.txt", "1.03 ping");
    QFile picture(testsupport::BuiltProgramDir() + "/res/reke.png");
    QVERIFY(picture.open(QIODevice::ReadOnly));
    server.Set("reke.png", picture.readAll());
    server.Set("reke.txt", "https://banner.example.org/fetched\r\n");
    app::SetUpdateServerHost(server.host());
    ReadOnlyProgramFolder folder;
    UserFolders user;
    platform::SetProgramDir(folder.path());
    const QByteArray cacheBefore = qgetenv("XDG_CACHE_HOME"), configBefore = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(user.Path("cache")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(user.Path("config")));
    {
        FakeDesktop desktop;
        Windows w;
        QCOMPARE(w->ControlText("Button4"), QStringLiteral("A new version is available - 1.04\r\n"));
        w->FormDropFiles({"/data/a.zip"});
        QCOMPARE(app::State().bannerLink, QStringLiteral("https://banner.example.org/fetched\r\n"));
        QVERIFY(desktop.boxes.isEmpty());
    }
    QCOMPARE(Entries(user.Path("cache/zembrick/res")),
             (QStringList{"reke.png", "reke.txt", "ver_103.txt", "version.txt"}));
    QCOMPARE(folder.Listing(), folder.Before());
    app::SetUpdateServerHost({});
    qputenv("XDG_CACHE_HOME", cacheBefore);
    qputenv("XDG_CONFIG_HOME", configBefore);
    platform::SetProgramDir(QString());
}

// As root the tests run in a child as "nobody", with a temporary folder of
// its own; the parent waits for it and removes that folder.
int main(int argc, char** argv)
{
    if (geteuid() == 0) {
        if (const passwd* nobody = getpwnam("nobody")) {
            const QByteArray parent = qgetenv("TMPDIR").isEmpty() ? QByteArray("/tmp") : qgetenv("TMPDIR");
            QByteArray scratch = parent + "/userfolders-XXXXXX";
            if (!mkdtemp(scratch.data()) || chown(scratch.constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
                std::perror("cannot make the test's temporary folder");
                return 1;
            }
            // A cache folder of root's, open to all, where nobody looks for
            // its own.
            const QByteArray foreign = scratch + "/foreign";
            if (mkdir(foreign.constData(), 0755) != 0 ||
                mkdir((foreign + "/zembrick").constData(), 0755) != 0 ||
                mkdir((foreign + "/zembrick/res").constData(), 0777) != 0 ||
                chmod((foreign + "/zembrick/res").constData(), 0777) != 0) {
                std::perror("cannot make a folder of root's");
                return 1;
            }
            std::fflush(nullptr);
            const pid_t child = fork();
            if (child == 0) {
                if (setgroups(0, nullptr) != 0 ||
                    setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
                    setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0) {
                    std::perror("cannot run as nobody");
                    _exit(1);
                }
                setenv("TMPDIR", scratch.constData(), 1);
                setenv("HOME", scratch.constData(), 1);
                setenv("ZEM_TEST_FOREIGN", foreign.constData(), 1);
                QApplication app(argc, argv);
                UserFoldersTest test;
                const int code = QTest::qExec(&test, argc, argv);
                std::fflush(nullptr);
                _exit(code);
            }
            int status = 0;
            const bool waited = child > 0 && waitpid(child, &status, 0) == child;
            std::error_code ignored;
            std::filesystem::remove_all(scratch.constData(), ignored);
            return waited && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        }
    }
    QApplication app(argc, argv);
    UserFoldersTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_userfolders.moc"
