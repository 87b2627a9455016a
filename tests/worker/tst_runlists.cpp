// The run list of every level preset, kept as golden text: the whole road of
// one folder item, without the window, against a launcher that records each
// archiver run and leaves an archive whose size follows from the run's own
// arguments. Every command line, caption, elapsed-time step, pause and
// queue line is written in the order the road makes it, and the list must
// equal the one kept in runlists/ byte for byte. A change to the tables or
// their runners that changes what the road does shows here as a diff.
//
// ZEM_WRITE_RUNLISTS=<folder> writes the lists there instead of comparing,
// for a change that means to alter the road.
#include "fakedesktop.h"
#include "fakelauncher.h"

#include "cli/settings.h"
#include "cli/start.h"
#include "platform/programdir.h"
#include "shared/presets.h"
#include "shared/progress.h"
#include "shared/state.h"
#include "testsupport.h"
#include "worker/road.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace shared;

namespace {

// One line per event, in order.
class Log {
public:
    QStringList lines;
    QString items;   // the items' folder, written ITEMS
    QString program; // the program's folder, written PROG

    void Add(const QString& line)
    {
        QString text = line;
        if (!items.isEmpty())
            text.replace(items, QStringLiteral("ITEMS"));
        if (!program.isEmpty())
            text.replace(program, QStringLiteral("PROG"));
        lines << text;
    }
};

class RecordingProgress final : public Progress {
public:
    explicit RecordingProgress(Log& log) : log_(log) {}
    void ItemName(const QString& name) override { log_.Add("item " + name); }
    void Step(const QString& text) override { log_.Add("step " + text); }
    void Trial(const QString& text) override { log_.Add("trial " + text); }
    void Elapsed(const QString& text) override { log_.Add("elapsed" + text); }
    void ItemsLeft(int count) override { log_.Add("left " + QString::number(count)); }
    void Status(const QString& text) override { log_.Add("status " + text); }
    void OptimizedFiles(qint64 total, qint64 session) override
    {
        log_.Add(QStringLiteral("optimized %1 %2").arg(total).arg(session));
    }
    void SavedSpace(const QString& item, const QString& session, const QString& total) override
    {
        log_.Add("saved " + item + " " + session + " " + total);
    }
    void StartCaption(const QString& text) override { log_.Add("start " + text); }
    void Line(int index, const QString& text) override
    {
        log_.Add(QStringLiteral("line %1 ").arg(index) + text);
    }
    void QueueDone(const QString& text) override { log_.Add("done " + text); }

private:
    Log& log_;
};

// FNV-1a over the run as written in the log: the same run gets the same
// archive on every machine and in every test process.
quint64 Digest(const QString& text)
{
    quint64 h = 1469598103934665603ull;
    for (char c : text.toUtf8()) {
        h ^= quint8(c);
        h *= 1099511628211ull;
    }
    return h;
}

// The archive a packing run leaves, by its digest: mostly a few kilobytes,
// now and then nothing, an empty file or one too large for the budgets (a
// sparse file, so it costs no disk), so that the chains, the gates on sizes
// and the choices take their other ways too.
qint64 ArchiveSize(quint64 digest)
{
    if (digest % 11 == 0)
        return -1;
    if (digest % 17 == 0)
        return 0;
    if (digest % 13 == 0)
        return qint64(6) << 30;
    return 1000 + qint64(digest % 50000);
}

// The archive a run writes: its first argument below res/.
QString OutputOf(const QStringList& args)
{
    for (const QString& arg : args)
        if (arg.startsWith(QLatin1String("res/")))
            return arg;
    return {};
}

// The folder item: one file of each kind the tables treat apart.
void WriteItem(const QString& dir)
{
    QDir().mkpath(dir + "/sub");
    const struct {
        const char* name;
        int bytes;
    } files[] = {
        {"readme.txt", 3000}, {"tool.exe", 5000}, {"lib.dll", 700},  {"photo.bmp", 4000},
        {"sound.wav", 6000},  {"raw.dng", 2500},  {"icon.ico", 300}, {"sub/data.bin", 1500},
    };
    for (const auto& f : files) {
        QFile file(dir + "/" + f.name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(f.bytes, 'x'));
    }
}

QString GoldenPath(int preset)
{
    return QStringLiteral(RUNLISTS_DIR "/preset%1.txt").arg(preset, 2, 10, QLatin1Char('0'));
}

} // namespace

class RunListsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void runListOfPreset_data()
    {
        QTest::addColumn<int>("preset");
        for (int i = 0; i < int(Presets().size()); ++i)
            QTest::newRow(Presets()[size_t(i)].item) << i;
    }

    void runListOfPreset()
    {
        QFETCH(int, preset);
        testsupport::ProgramFolder folder;
        QTemporaryDir items;
        const QString item = items.path() + "/my item";
        WriteItem(item);

        Log log;
        log.items = items.path();
        log.program = folder.path();
        testsupport::FakeDesktop desktop(testsupport::FakeDesktop::Clock::Fixed);
        desktop.onSleep = [&](int ms) { log.Add("pause " + QString::number(ms)); };
        testsupport::RecordingLauncher launcher;
        launcher.script = [&](const testsupport::RecordedRun& run) {
            const QString line = "run " + run.program + " " + run.args.join(' ');
            log.Add(line);
            const QString output = OutputOf(run.args);
            if (run.args.value(0) != QLatin1String("a") || output.isEmpty())
                return 0;
            const qint64 size = ArchiveSize(Digest(log.lines.last()));
            QFile file(platform::ProgramPath(output));
            const bool adds = run.args.contains("--append") || run.args.contains("-u");
            if (size >= 0 && file.open(adds ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate))
                file.resize(file.size() + size);
            return 0;
        };
        testsupport::ScriptedCapturer capturer;
        capturer.script = [&](const QString& program, const QStringList& args, QByteArray*) {
            log.Add("capture " + program + " " + args.join(' '));
            return 0;
        };

        cli::Settings settings = cli::DesignedSettings();
        settings.preset = preset;
        const PlainOptions options = cli::MakeOptions(settings);
        cli::ApplyStartWords(settings);
        Session().stopRequested = false;
        RecordingProgress progress(log);
        RoadState state;
        worker::RunQueue(options, progress, {item}, state);

        const QByteArray text = (log.lines.join('\n') + '\n').toUtf8();
        const QByteArray target = qgetenv("ZEM_WRITE_RUNLISTS");
        if (!target.isEmpty()) {
            QFile out(QString::fromLocal8Bit(target) + "/" + QFileInfo(GoldenPath(preset)).fileName());
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(text);
            return;
        }
        QFile golden(GoldenPath(preset));
        QVERIFY2(golden.open(QIODevice::ReadOnly), qPrintable(golden.fileName()));
        const QList<QByteArray> want = golden.readAll().split('\n');
        const QList<QByteArray> got = text.split('\n');
        for (qsizetype i = 0; i < std::min(want.size(), got.size()); ++i)
            if (want[i] != got[i])
                QFAIL(qPrintable(QStringLiteral("line %1 differs:\nwant: %2\ngot:  %3")
                                     .arg(i + 1)
                                     .arg(QString::fromUtf8(want[i]), QString::fromUtf8(got[i]))));
        QCOMPARE(got.size(), want.size());
    }
};

QTEST_GUILESS_MAIN(RunListsTest)
#include "tst_runlists.moc"
