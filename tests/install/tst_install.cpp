// "cmake --install" of this build into a temporary prefix: the programs in
// bin/, the archiver and the shipped files in the program's folder, the
// desktop entry (checked by desktop-file-validate) and the icon; then the
// installed zembrick-cli packs a small zip, as the user who installed it and
// as another one ("nobody" when the test runs as root), who may not write
// the program's folder.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ten minutes: the bound on the install and on each pack run.
constexpr int LongWaitMs = 10 * 60 * 1000;

// A code of -1 marks a run that timed out or did not exit normally; out then stays empty.
struct Ran {
    int code = -1;
    QByteArray out;
};

// Merges stdout and stderr into out. On timeout it kills the process, waits for it to end and
// returns code -1 with no output. The modifier runs in the child after fork and before exec, which
// is where installedCliPacks drops to another user.
Ran RunProgram(const QString& program, const QStringList& args, const QString& dir = QString(),
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
               const std::function<void()>& modifier = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setProcessEnvironment(env);
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    if (modifier)
        p.setChildProcessModifier(modifier);
    p.start(program, args);
    Ran ran;
    if (!p.waitForFinished(LongWaitMs)) {
        p.kill();
        p.waitForFinished();
        return ran;
    }
    ran.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    ran.out = p.readAll();
    return ran;
}

// Lists everything under dir recursively, hidden and system entries included, as paths relative to
// dir. Each file is followed by its size and each folder stands bare. Sorting makes two listings
// of the same tree compare equal whatever the iteration order, so a changed, added or leftover
// file shows up as a difference.
QStringList Listing(const QString& dir)
{
    QStringList names;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        names << QDir(dir).relativeFilePath(info.filePath()) +
                     (info.isDir() ? QString() : " " + QString::number(info.size()));
    }
    names.sort();
    return names;
}

// Mode 0755 lets every user read and enter the folder; the chmod result is not checked.
void Open(const QString& path) { chmod(QFile::encodeName(path).constData(), 0755); }

} // namespace

class InstallTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void installedFiles_data();
    void installedFiles();
    void desktopEntry();
    void installedCliPacks_data();
    void installedCliPacks();

private:
    QTemporaryDir root_;
    QString prefix_;
    QString programDir_; // PREFIX/lib/zembrick
};

void InstallTest::initTestCase()
{
    QVERIFY(root_.isValid());
    // Every user may reach the prefix, as /usr.
    Open(root_.path());
    prefix_ = root_.path() + "/prefix";
    // Installs the build folder given at compile time; on failure the merged output becomes the
    // message.
    const Ran ran = RunProgram(QStringLiteral(ZEM_CMAKE),
                               {"--install", QStringLiteral(ZEM_BUILD_DIR), "--prefix", prefix_});
    QVERIFY2(ran.code == 0, ran.out.constData());
    // cleanPath folds the relative step from bin into one absolute folder, so the Listing and
    // chmod calls later on hit the real program folder.
    programDir_ = QDir::cleanPath(prefix_ + "/" + ZEM_INSTALL_BINDIR + "/" + ZEM_PROGRAM_DIR_FROM_BIN);
}

void InstallTest::installedFiles_data()
{
    // kind: "program" an executable file, "file" a readable one, "link" a
    // link to Debian's 7-Zip.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("kind");
    const QString bin = QStringLiteral(ZEM_INSTALL_BINDIR) + "/";
    const QString res = QDir::cleanPath(bin + ZEM_PROGRAM_DIR_FROM_BIN) + "/res/";
    const QString share = QStringLiteral(ZEM_INSTALL_DATADIR) + "/";
    // clang-format off
    QTest::newRow("window")        << bin + "zembrick"                                   << "program";
    QTest::newRow("command")       << bin + "zembrick-cli"                               << "program";
    QTest::newRow("archiver")      << res + "arc"                                        << "program";
    QTest::newRow("7-zip")         << res + "7z"                                         << "link";
    QTest::newRow("version")       << res + "version0.txt"                               << "file";
    QTest::newRow("pictures")      << res + "res.png"                                    << "file";
    QTest::newRow("pictures, en")  << res + "rese.png"                                   << "file";
    QTest::newRow("banner")        << res + "rek.png"                                    << "file";
    QTest::newRow("banner, en")    << res + "reke.png"                                   << "file";
    QTest::newRow("banner text")   << res + "rek.txt"                                    << "file";
    QTest::newRow("banner text, en") << res + "reke.txt"                                 << "file";
    QTest::newRow("desktop entry") << share + "applications/zembrick.desktop"            << "file";
    QTest::newRow("icon")          << share + "icons/hicolor/scalable/apps/zembrick.svg" << "file";
    // clang-format on
}

void InstallTest::installedFiles()
{
    QFETCH(QString, path);
    QFETCH(QString, kind);
    const QFileInfo info(prefix_ + "/" + path);
    QVERIFY2(info.exists(), qPrintable(info.filePath()));
    // A link must point at the absolute path of ZEM_SEVENZIP; its permissions are not checked.
    if (kind == "link") {
        QVERIFY(info.isSymLink());
        QCOMPARE(info.symLinkTarget(), QFileInfo(QStringLiteral(ZEM_SEVENZIP)).absoluteFilePath());
        return;
    }
    // Everything else must be a real file that others may read, and programs must also be
    // executable by others, because installedCliPacks may run them as another user.
    QVERIFY(info.isFile() && !info.isSymLink());
    QVERIFY(info.permissions() & QFile::ReadOther);
    if (kind == "program")
        QVERIFY(info.permissions() & QFile::ExeOther);
}

void InstallTest::desktopEntry()
{
    const QString entry = prefix_ + "/" + ZEM_INSTALL_DATADIR + "/applications/zembrick.desktop";
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QMap<QString, QString> keys;
    // Each line is split at its first '='. Lines with no '=' or starting with one, such as section
    // headers and blanks, are skipped, and a repeated key keeps its last value.
    for (const QByteArray& line : file.readAll().split('\n'))
        if (const qsizetype eq = line.indexOf('='); eq > 0)
            keys.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    // A file manager offers it for the files it reads, any number at once.
    QCOMPARE(keys.value("Exec"), QStringLiteral("zembrick %F"));
    QVERIFY(QFileInfo(prefix_ + "/" + ZEM_INSTALL_BINDIR + "/zembrick").isExecutable());
    const QStringList types = keys.value("MimeType").split(';', Qt::SkipEmptyParts);
    for (const char* type : {"application/zip", "application/x-7z-compressed", "application/vnd.rar",
                             "application/x-compressed-tar", "application/x-bzip-compressed-tar",
                             "application/x-xz-compressed-tar", "application/x-tar", "application/gzip",
                             "application/zstd", "application/x-zstd-compressed-tar"})
        QVERIFY2(types.contains(QLatin1String(type)), type);
    QCOMPARE(keys.value("Icon"), QStringLiteral("zembrick"));
    QVERIFY(QFileInfo(prefix_ + "/" + ZEM_INSTALL_DATADIR + "/icons/hicolor/scalable/apps/zembrick.svg")
                .isFile());

    // The validator is skipped when it is absent. When it is present it must exit 0 and print
    // nothing, so warnings fail the test as well.
    const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
    if (validate.isEmpty())
        QSKIP("desktop-file-validate is missing (Debian's desktop-file-utils)");
    const Ran ran = RunProgram(validate, {entry});
    QCOMPARE(ran.code, 0);
    QCOMPARE(ran.out, QByteArray());
}

void InstallTest::installedCliPacks_data()
{
    QTest::addColumn<bool>("otherUser");
    QTest::newRow("the installer") << false;
    QTest::newRow("another user") << true;
}

void InstallTest::installedCliPacks()
{
    QFETCH(bool, otherUser);
    const passwd* nobody = getpwnam("nobody");
    // Only root can switch users, so a non-root run stands in for another user by making res
    // read-only instead.
    const bool asNobody = otherUser && geteuid() == 0;
    if (asNobody && !nobody)
        QSKIP("no user \"nobody\" to run as");
    QTemporaryDir scratch;
    // The scratch folder must be reachable by nobody too, since the packed zip and the work
    // folders live in it.
    Open(scratch.path());
    const QString items = scratch.path() + "/items";
    const QString cache = scratch.path() + "/cache";
    QVERIFY(QDir().mkpath(items + "/src") && QDir().mkpath(cache));
    QByteArray text;
    // 3000 lines that repeat every 43 lines give text that packs well.
    for (int line = 0; line < 3000; ++line)
        text += "line " + QByteArray::number(line % 43) + " of an installed test\n";
    QFile source(items + "/src/a.txt");
    QVERIFY(source.open(QIODevice::WriteOnly) && source.write(text) == text.size());
    source.close();
    // The zip is made with the 7-Zip the installed link points to, run inside src so it holds a
    // bare a.txt.
    QCOMPARE(RunProgram(QStringLiteral(ZEM_SEVENZIP), {"a", "-tzip", "-mx1", items + "/x.zip", "a.txt"},
                        items + "/src")
                 .code,
             0);

    // Snapshot before the run; it is compared after the run to prove the run left the program's
    // folder as it found it.
    const QStringList installed = Listing(programDir_);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Cache, config and temporary files are all kept inside scratch, where the test can see and
    // chown them.
    env.insert("XDG_CACHE_HOME", cache);
    env.insert("XDG_CONFIG_HOME", scratch.path() + "/config");
    env.insert("TMPDIR", scratch.path());
    std::function<void()> modifier;
    if (asNobody) {
        // nobody must own these folders to write the zip's output and its cache there.
        for (const QString& dir : {items, items + "/src", cache, scratch.path()})
            QVERIFY(chown(QFile::encodeName(dir).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        modifier = [uid, gid] {
            // Supplementary groups, then the group, then the user are dropped in that order, since
            // once the uid is no longer root the other two calls would fail. Exit code 126 marks a
            // failed drop.
            if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
                _exit(126);
        };
    } else if (otherUser) {
        // Not root: the folder is made one this user may not write.
        QVERIFY(chmod(QFile::encodeName(programDir_ + "/res").constData(), 0555) == 0);
    }
    const Ran ran = RunProgram(prefix_ + "/" + ZEM_INSTALL_BINDIR + "/zembrick-cli",
                               {"--preset", "0", items + "/x.zip"}, scratch.path(), env, modifier);
    // Write access is restored before the checks, because a failing QVERIFY returns at once and
    // would leave res read-only.
    if (otherUser && !asNobody)
        Open(programDir_ + "/res");
    QVERIFY2(ran.code == 0, ran.out.constData());
    QVERIFY2(QFileInfo(items + "/x_optimized.arc").isFile(), ran.out.constData());
    // Its work files came and went: in the program's folder for the one who
    // may write it, else in the user's cache.
    QCOMPARE(Listing(programDir_), installed);
    if (!otherUser) {
        QVERIFY(!QFileInfo::exists(cache + "/zembrick"));
        return;
    }
    // For another user the work folder is made in the cache and must be empty after the run.
    QVERIFY(QFileInfo(cache + "/zembrick/res").isDir());
    QCOMPARE(QDir(cache + "/zembrick/res").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

QTEST_GUILESS_MAIN(InstallTest)

#include "tst_install.moc"
