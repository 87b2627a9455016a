#include "cli/run.h"

#include "cli/clidesktop.h"
#include "cli/report.h"
#include "cli/settings.h"
#include "cli/start.h"
#include "platform/capture.h"
#include "platform/launcher.h"
#include "platform/programdir.h"
#include "platform/terminal.h"
#include "run/externalrun.h"
#include "shared/keptnumber.h"
#include "shared/progress.h"
#include "shared/state.h"
#include "worker/mythread.h"
#include "worker/road.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>

namespace cli {
namespace {

// The worker's progress on the terminal: the step and the trial of the item
// in progress and its runs; the rest of what the window shows has no place
// there.
class TerminalProgress final : public shared::Progress {
public:
    explicit TerminalProgress(Printer& printer) : printer_(printer) {}
    void ItemName(const QString&) override {}
    void Step(const QString& text) override { printer_.Step(text); }
    void Trial(const QString& text) override { printer_.Trial(text); }
    void Elapsed(const QString&) override {}
    void ItemsLeft(int) override {}
    void Status(const QString&) override {}
    void OptimizedFiles(qint64, qint64) override {}
    void SavedSpace(const QString&, const QString&, const QString&) override {}
    void StartCaption(const QString&) override {}
    void Line(int, const QString&) override {}
    void QueueDone(const QString&) override {}
    void RunStarted() override { printer_.RunStarted(); }
    void RunEnded() override { printer_.RunEnded(); }

private:
    Printer& printer_;
};

bool Exists(const QString& path) { return QFileInfo(path).exists() || QFileInfo(path).isSymLink(); }

// One item through the worker's road, as one queue line of the window.
ItemReport RunItem(const QString& path, const Settings& settings, const shared::Options& options,
                   shared::Progress& progress, Printer& printer)
{
    ItemFacts f;
    f.input = path;
    f.unpackOnly = settings.unpackOnly;
    f.existed = Exists(path);
    if (!f.existed)
        return Classify(f);
    f.folder = QFileInfo(path).isDir();
    // The names the road may write, as they stand before it.
    const QString unpackDir = path + "_ext";
    const bool unpackDirBefore = Exists(unpackDir);

    // A fresh state per item, so that an item that ends early is not judged
    // by the one before it; it stays installed for the judging below.
    shared::RoadState state;
    const shared::RoadScope road(state);
    QString error;
    try {
        worker::RunQueue(options, progress, {path}, state);
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        error = QStringLiteral("an unknown error");
    }
    f.seconds = printer.ItemSeconds();
    f.stopped = shared::Session().stopRequested;
    f.originalSize = shared::ThisItem().originalSize;
    if (!error.isEmpty()) {
        // What the item left in res/ goes, as after a stop; its input stays.
        worker::RemoveItemTempFiles();
        ItemReport r = Classify(f);
        if (r.outcome != Outcome::Stopped) {
            r.outcome = Outcome::Failed;
            r.reason = error;
        }
        return r;
    }
    if (f.unpackOnly) {
        f.archive = f.folder || worker::IsArchiveExtension(worker::AsciiUpper(shared::ThisItem().itemExt)) ||
                    worker::AsciiUpper(shared::ThisItem().itemExt) == QLatin1String(".ARC") ||
                    worker::IsRarItem();
        f.unpacked = !unpackDirBefore && QFileInfo(unpackDir).isDir() &&
                     (worker::IsRarItem() ? shared::ThisItem().itemUnpacked : shared::LastRunStatus() == 0);
        f.resultPath = unpackDir;
        f.failure = shared::FailureText(shared::ThisItem().failure, shared::ThisItem().failureName);
        return Classify(f);
    }
    f.unpacked = shared::ThisItem().itemUnpacked;
    f.newSize = shared::ThisItem().finalSize;
    f.resultSize = shared::ThisItem().resultSize;
    f.resultPath = shared::ThisItem().resultArchive;
    f.resultPlaced = shared::ThisItem().resultSize < shared::ThisItem().originalSize &&
                     Exists(shared::ThisItem().resultArchive);
    if (!f.folder && !shared::ThisItem().noGainCopy.isEmpty() && Exists(shared::ThisItem().noGainCopy))
        f.copy = shared::ThisItem().noGainCopy;
    if (!shared::ThisItem().trialArchive.isEmpty() &&
        Exists(shared::FilePath(shared::ThisItem().trialArchive)))
        f.leftInRes = shared::FilePath(shared::ThisItem().trialArchive);
    // The same words as the window's line.
    f.failure = shared::FailureText(shared::ThisItem().failure, shared::ThisItem().failureName);
    f.note = shared::ThisItem().resultNote;
    if (!shared::ThisItem().tarNote.isEmpty())
        f.note += (f.note.isEmpty() ? QString() : QStringLiteral("; ")) + shared::ThisItem().tarNote;
    return Classify(f);
}

} // namespace

int Main(int argc, char** argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("Zembrick 1.03"));
    QCoreApplication application(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const Parsed parsed = ParseArguments(args);
    if (parsed.kind == Parsed::Kind::Help) {
        std::fputs(HelpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (parsed.kind == Parsed::Kind::Usage) {
        std::fprintf(stderr, "zembrick-cli: %s (see zembrick-cli --help)\n",
                     parsed.error.toUtf8().constData());
        return 2;
    }
    const Settings& settings = parsed.settings;

    QElapsedTimer clock;
    clock.start();
    Printer printer({settings.quiet, settings.json, platform::StandardErrorIsTerminal(),
                     platform::StandardOutputIsTerminal(), &platform::TerminalColumns},
                    stderr, stdout, [&clock] { return clock.elapsed(); });
    for (const char* tool : {"res/arc", "res/7z"}) {
        if (!QFileInfo::exists(platform::ProgramPath(QString::fromLatin1(tool)))) {
            printer.Error(
                QStringLiteral("%1 is missing beside the program").arg(platform::ProgramPath(tool)));
            return 1;
        }
    }
    // A program folder that may not be written (installed for every user)
    // gets its work files in a folder of the user's.
    if (const QString error = platform::WorkDirError(); !error.isEmpty()) {
        printer.Error(error);
        return 1;
    }
    // The program works in its work folder, as its runs do.
    QDir::setCurrent(platform::WorkDir());

    CliDesktop desktop;
    platform::SetDesktop(&desktop);
    ApplyStartWords(settings);
    const shared::PlainOptions options = MakeOptions(settings);
    TerminalProgress progress(printer);

    // The all-time statistics are the window's only with --stats; else the
    // run counts from zero and writes none.
    shared::Session().totalSavedBytes = shared::Session().totalOptimizedFiles = 0;
    shared::Session().sessionSavedBytes = shared::Session().sessionOptimizedFiles = 0;
    if (settings.stats) {
        try {
            if (QFileInfo::exists(platform::KeptPath("res/size.txt")))
                shared::Session().totalSavedBytes = shared::ReadNumberFile(QStringLiteral("res/size.txt"));
            if (QFileInfo::exists(platform::KeptPath("res/numbers.txt")))
                shared::Session().totalOptimizedFiles =
                    shared::ReadNumberFile(QStringLiteral("res/numbers.txt"));
        } catch (const std::exception& e) {
            printer.Error(QString::fromLocal8Bit(e.what()));
            return 1;
        }
    } else {
        shared::Session().statisticsFolder.clear();
    }

    std::atomic<int> stopSignal{0};
    platform::WatchStopSignals(&application, [&](int signal) {
        int none = 0;
        stopSignal.compare_exchange_strong(none, signal);
        // As closing the window: the running archiver is stopped now, the
        // item in progress places nothing.
        MyThread::RequestStop();
    });

    QList<ItemReport> reports;
    shared::Session().stopRequested = false;
    platform::CurrentLauncher().ClearStop();
    platform::CurrentCapturer().ClearStop();
    std::unique_ptr<QThread> worker(QThread::create([&] {
        const int count = int(settings.paths.size());
        for (int i = 0; i < count && !shared::Session().stopRequested; ++i) {
            printer.ItemStarted(i, count, settings.paths[i]);
            const ItemReport report = RunItem(settings.paths[i], settings, options, progress, printer);
            for (const QString& text : desktop.TakeErrors())
                printer.Error(text);
            printer.ItemFinished(report);
            reports << report;
        }
    }));
    // The road's runs and tests need more stack than a thread's default.
    worker->setStackSize(4u << 20);
    QObject::connect(worker.get(), &QThread::finished, &application, &QCoreApplication::quit);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { printer.Tick(); });
    tick.start(1000);
    worker->start();
    application.exec();
    worker->wait();
    platform::WatchStopSignals(&application, nullptr);
    platform::SetDesktop(nullptr);
    return ExitStatus(reports, stopSignal);
}

} // namespace cli
