// The queue, "Clear list of files" and "Start!".
#include "app/queue.h"

#include "app/appstate.h"
#include "app/form2.h"
#include "app/presets.h"
#include "app/texts.h"
#include "platform/desktop.h"
#include "shared/clocktext.h"
#include "shared/state.h"
#include "worker/mythread.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

namespace app {
namespace {

using L = shared::Level;

// clang-format off
constexpr LevelSwitches Switches[] = {
    // level       normal+ good+ solid1 solid2 solid3 solid4 mc1000 trials exe trials
    {L::Fastest,   0,      0,    0,     0,     0,     0,     0,     1,     1},
    {L::Fast,      0,      0,    0,     0,     1,     0,     0,     3,     2},
    {L::Normal,    1,      0,    1,     1,     1,     1,     0,     6,     5},
    {L::Good,      1,      1,    1,     1,     1,     1,     0,     12,    5},
    {L::Best,      1,      1,    1,     1,     1,     1,     0,     15,    6},
    {L::Ultra,     1,      1,    1,     1,     1,     1,     0,     20,    9},
    {L::Extreme,   1,      1,    1,     1,     1,     1,     1,     27,    9},
    {L::Extreme2,  1,      1,    1,     1,     1,     1,     1,     32,    9},
};

constexpr const char* LzmaDicts[] = {"d64mb", "d96mb", "d128mb", "d192mb", "d256mb",
                                     "d384mb", "d512mb", "d768mb", "d1024mb", "d1536mb"};
constexpr const char* LzmaWordSizes[] = {"fb64", "fb96", "fb128", "fb192", "fb256", "fb273"};
constexpr const char* PpmdMems[] = {"mem64mb", "mem96mb", "mem128mb", "mem192mb",
                                    "mem256mb", "mem384mb", "mem512mb", "mem768mb",
                                    "mem1024mb", "mem1536mb", "mem2048mb"};
// clang-format on

template <size_t N>
QString WordOf(const char* const (&words)[N], int item)
{
    if (item < 0 || item >= int(N))
        return {};
    return QString::fromLatin1(words[item]);
}

WorkerFactory& Factory()
{
    static WorkerFactory factory;
    return factory;
}

// A word from a list keeps its value when the list has no valid item.
void SetWord(QString& word, const QString& value)
{
    if (!value.isEmpty())
        word = value;
}

} // namespace

std::span<const LevelSwitches> LevelSwitchTable() { return Switches; }
QString LzmaDictWord(int item) { return WordOf(LzmaDicts, item); }
QString LzmaWordSizeWord(int item) { return WordOf(LzmaWordSizes, item); }
QString PpmdMemWord(int item) { return WordOf(PpmdMems, item); }
QString PpmdOrderWord(int item)
{
    if (item == 0)
        return QStringLiteral("o32");
    if (item >= 1 && item <= 30)
        return QStringLiteral("o%1").arg(item + 1);
    return {};
}

void SetWorkerFactory(WorkerFactory factory) { Factory() = std::move(factory); }

} // namespace app

void TForm2::FormDropFiles(const QStringList& paths)
{
    // The worker owns the queue while it runs.
    if (RunInProgress())
        return;
    auto* list = Control<QListWidget>("ListBox1");
    for (int i = 0; i < paths.size(); ++i) {
        const int line = shared::QueueCount + i;
        if (QListWidgetItem* item = list->item(line))
            item->setText(paths[i]);
        else
            list->addItem(paths[i]);
    }
    shared::QueueCount += int(paths.size());
    SetControlText("Label18", QString::number(shared::QueueCount));
    ShowAnnouncement();
}

void TForm2::Button3Click()
{
    if (RunInProgress())
        return;
    auto* list = Control<QListWidget>("ListBox1");
    for (int line = 0; line < shared::QueueCount; ++line) {
        if (QListWidgetItem* item = list->item(line))
            item->setText(QString());
    }
    shared::QueueCount = 0;
    SetControlText("Label18", QStringLiteral("0"));
    SetControlText("Label16", app::ReadyText);
}

void TForm2::Button1Click()
{
    // One run at a time; the setting words belong to the running worker.
    if (RunInProgress())
        return;
    platform::Desktop& desktop = platform::CurrentDesktop();
    if (shared::QueueCount <= 0) {
        desktop.Information(this, QApplication::applicationName(), Control("ListBox1")->toolTip());
        return;
    }
    SetControlText("Label30", QString());
    SetControlText("Label16", shared::RunningText);
    SetControlText("Label29", shared::ClockText(desktop.Now().time()));
    shared::SessionStart = desktop.Now();

    SetControlText("Button1", app::LanguageText("WaitCaption", shared::UiLanguage));

    if (const auto level = app::LevelOfPreset(Control<QComboBox>("ComboBox5")->currentIndex()))
        shared::CompressionLevel = *level;
    app::SetWord(shared::LzmaDict, app::LzmaDictWord(Control<QComboBox>("ComboBox1")->currentIndex()));
    app::SetWord(shared::LzmaWordSize,
                 app::LzmaWordSizeWord(Control<QComboBox>("ComboBox2")->currentIndex()));
    app::SetWord(shared::PpmdMem, app::PpmdMemWord(Control<QComboBox>("ComboBox3")->currentIndex()));
    app::SetWord(shared::PpmdOrder, app::PpmdOrderWord(Control<QComboBox>("ComboBox4")->currentIndex()));

    shared::TaskCount = Control<QSpinBox>("SpinEdit1")->value();
    shared::MemLimitCompress = QString::number(Control<QSpinBox>("SpinEdit2")->value());
    shared::MemLimitDecompress = QString::number(Control<QSpinBox>("SpinEdit3")->value());
    shared::RepDictMb = QString::number(Control<QSpinBox>("SpinEdit4")->value());

    for (const app::LevelSwitches& row : app::LevelSwitchTable()) {
        if (shared::CompressionLevel != row.level)
            continue;
        shared::LevelNormalOrHigher = row.normalOrHigher;
        shared::LevelGoodOrHigher = row.goodOrHigher;
        shared::SolidTest1Enabled = row.solid1;
        shared::SolidTest2Enabled = row.solid2;
        shared::SolidTest3Enabled = row.solid3;
        shared::SolidTest4Enabled = row.solid4;
        shared::Mc1000Enabled = row.mc1000;
        shared::TrialTotal = row.trialTotal;
        shared::ExeTrialTotal = row.exeTrialTotal;
    }

    StartWorker();
}

void TForm2::StartWorker()
{
    const app::WorkerFactory& factory = app::Factory();
    MyThread* thread = factory ? factory() : new MyThread;
    thread->setStackSize(4u << 20);
    auto* list = Control<QListWidget>("ListBox1");
    QStringList items;
    for (int line = 0; line < shared::QueueCount; ++line)
        items << (list->item(line) ? list->item(line)->text() : QString());
    thread->SetRoad(options_, progress_, items);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    worker_ = thread;
    presetAtStart_ = Control<QComboBox>("ComboBox5")->currentIndex();
    thread->start(QThread::NormalPriority);
}

void TForm2::StopWorkerAndWait()
{
    if (!worker_)
        return;
    MyThread::RequestStop();
    // The worker reaches the window only through calls run on this thread, so
    // keep serving them until it has ended.
    QEventLoop loop;
    QPointer<QThread> thread = worker_;
    connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    if (thread && !thread->isFinished())
        loop.exec();
}
