// Headless benchmark driver: the real main window offscreen, one input
// dropped on it, a level preset picked, "Start!" pressed, and the run waited
// for. Prints one line of key=value pairs about the outcome.
//
//   zembench --program-dir DIR --level WORD [--preset N] [--tasks N] INPUT
//
// DIR is a program folder (res/arc, res/7z ... inside); the run works there.
// Exit status: 0 when the "_optimized.arc" result lies beside the input,
// 1 when the run ended without one, 2 on a usage or set-up error.
// --tasks N ticks "Parallel processing of tasks" and sets the task count.
#include "app/form2.h"
#include "app/update.h"
#include "platform/desktop.h"
#include "platform/http.h"
#include "platform/programdir.h"
#include "shared/presets.h"
#include "shared/state.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// No one sits at the benchmark: boxes are answered at once and remembered,
// pages are not opened.
class BenchDesktop : public platform::Desktop {
public:
    QStringList boxes;
    bool OpenUrl(const QString&) override { return true; }
    void Information(QWidget*, const QString&, const QString& text) override { boxes << text; }
    bool YesNo(QWidget*, const QString&, const QString& text) override
    {
        boxes << text;
        return true;
    }
    void Error(QWidget*, const QString&, const QString& text) override { boxes << "error: " + text; }
    int UserLocaleId() override { return 1033; }
    QDateTime Now() override { return QDateTime::currentDateTime(); }
    void SleepMs(int ms) override { QThread::msleep(ms); }
};

// The benchmark measures packing, not the maker's server: every download
// fails at once.
class OfflineHttp : public platform::HttpClient {
public:
    bool GetToFile(const QString&, const QString&, const platform::HttpLimits&, QString* error) override
    {
        if (error)
            *error = QStringLiteral("offline (benchmark)");
        return false;
    }
};

int Usage()
{
    std::fprintf(stderr, "usage: zembench --program-dir DIR --level WORD [--preset N] [--tasks N] INPUT\n");
    return 2;
}

// A drop of local paths on the window, the way the desktop delivers one.
bool DropOn(QWidget* window, const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = window->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    return drop.isAccepted();
}

QString ResultPathOf(const QString& input)
{
    const QFileInfo info(input);
    QString base = info.fileName();
    if (!info.isDir()) {
        const int dot = base.lastIndexOf('.');
        if (dot > 0)
            base.truncate(dot);
    }
    return info.absolutePath() + "/" + base + "_optimized.arc";
}

QString Quoted(QString text)
{
    text.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', ' ');
    return '"' + text + '"';
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication::setApplicationName(QStringLiteral("Zembrick 1.03"));
    QApplication application(argc, argv);

    QString programDir, level, input;
    int preset = -1;
    int tasks = 0;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--program-dir" && i + 1 < args.size())
            programDir = args[++i];
        else if (a == "--level" && i + 1 < args.size())
            level = args[++i];
        else if (a == "--preset" && i + 1 < args.size())
            preset = args[++i].toInt();
        else if (a == "--tasks" && i + 1 < args.size())
            tasks = args[++i].toInt();
        else if (a.startsWith("--"))
            return Usage();
        else
            input = a;
    }
    if (programDir.isEmpty() || input.isEmpty() || (level.isEmpty() && preset < 0))
        return Usage();
    programDir = QDir(programDir).absolutePath();
    input = QFileInfo(input).absoluteFilePath();
    if (!QFileInfo::exists(programDir + "/res/arc") || !QFileInfo::exists(programDir + "/res/7z")) {
        std::fprintf(stderr, "zembench: %s has no res/arc and res/7z\n", qPrintable(programDir));
        return 2;
    }
    if (!QFileInfo::exists(input)) {
        std::fprintf(stderr, "zembench: no such input: %s\n", qPrintable(input));
        return 2;
    }
    // The program works with its own folder as the working folder.
    platform::SetProgramDir(programDir);
    QDir::setCurrent(programDir);

    BenchDesktop desktop;
    OfflineHttp http;
    platform::SetDesktop(&desktop);
    platform::SetHttp(&http);

    auto form2 = std::make_unique<TForm2>();
    auto form3 = std::make_unique<TForm3>();
    form2->show();
    QApplication::processEvents();

    auto* presets = form2->Control<QComboBox>("ComboBox5");
    if (preset < 0)
        preset = shared::FreeArcPresetOf(level);
    if (!presets || preset < 0 || preset >= presets->count()) {
        std::fprintf(stderr, "zembench: no level preset for \"%s\"\n", qPrintable(level));
        return 2;
    }
    // The user picks the item from the list.
    presets->setCurrentIndex(preset);
    emit presets->activated(preset);
    // Keep the input: the benchmark drops the same file for every level.
    if (auto* keep = form2->Control<QCheckBox>("CheckBox3"))
        keep->setChecked(true);
    if (tasks > 0) {
        form2->Control<QCheckBox>("CheckBox7")->setChecked(true);
        form2->Control<QSpinBox>("SpinEdit1")->setValue(tasks);
    }

    if (!DropOn(form2.get(), {input})) {
        std::fprintf(stderr, "zembench: the window took no drop\n");
        return 2;
    }
    const QString queued = form2->Control<QListWidget>("ListBox1")->item(0)->text();

    const QString result = ResultPathOf(input);
    QFile::remove(result);
    QElapsedTimer clock;
    clock.start();
    form2->Control<QPushButton>("Button1")->click();
    QApplication::processEvents();
    // The worker is done when it no longer runs; "Done!" comes just before.
    // The driver waits in an event loop, as the window's own does, so that
    // the worker's reads of the controls are answered at once (a sleep here
    // would hold each of them up to its length).
    QEventLoop waiting;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (!form2->RunInProgress() && !(desktop.boxes.isEmpty() && clock.elapsed() < 2000))
            waiting.quit();
    });
    look.start(50);
    waiting.exec();
    look.stop();
    QApplication::processEvents();
    const double seconds = clock.elapsed() / 1000.0;

    const bool haveResult = QFileInfo::exists(result);
    const QString line = form2->Control<QListWidget>("ListBox1")->item(0)->text();
    std::printf(
        "status=%s seconds=%.3f level=%s preset=%d preset_text=%s queued=%s result=%s "
        "result_size=%lld memlimit_compress=%d memlimit_decompress=%d boxes=%s line=%s\n",
        haveResult ? "done" : "no-result", seconds, qPrintable(shared::LevelWord(shared::Words().level)),
        preset, qPrintable(Quoted(presets->itemText(preset))), qPrintable(Quoted(queued)),
        qPrintable(Quoted(result)), haveResult ? (long long)QFileInfo(result).size() : -1LL,
        form2->Control<QSpinBox>("SpinEdit2")->value(), form2->Control<QSpinBox>("SpinEdit3")->value(),
        qPrintable(Quoted(desktop.boxes.join(" | "))), qPrintable(Quoted(line)));
    std::fflush(stdout);

    // Leave without the close question.
    form2->hide();
    platform::SetHttp(nullptr);
    std::_Exit(haveResult ? 0 : 1);
}
