// Start-up: the setting words, the day, the language, the texts, the
// all-time statistics and the update check.
#include "app/appstate.h"
#include "app/form2.h"
#include "app/texts.h"
#include "app/update.h"
#include "platform/desktop.h"
#include "platform/filesystem.h"
#include "platform/programdir.h"
#include "shared/keptnumber.h"
#include "shared/state.h"

#include <QLabel>
#include <QListWidget>

// Sets the compression setting words to their defaults and clears the queue count and version
// texts, then fills in the day, the language, the texts, the statistics and the postponed date.
// The update check reads the day and the postponed date, so it must come last.
void TForm2::FormCreate()
{
    shared::Words().level = shared::Level::Normal;
    shared::Words().lzmaDict = QStringLiteral("d128mb");
    shared::Words().ppmdMem = QStringLiteral("mem512mb");
    shared::Words().lzmaWordSize = QStringLiteral("fb128");
    shared::Words().ppmdOrder = QStringLiteral("o16");
    app::State().queueCount = 0;
    app::State().localVersion.clear();
    app::State().remoteVersion.clear();
    app::State().bannerLink.clear();

    platform::Desktop& desktop = platform::CurrentDesktop();
    app::State().todayText = app::DayNumberText(desktop.Now().date());
    // The placeholder holds letters and DayNumberText gives a number, so the two never match; the
    // version file is fetched unless res/date.txt names today.
    app::State().postponedDateText = QStringLiteral("tt");

    shared::Words().uiLanguage = app::LanguageOf(desktop.UserLocaleId());

    // English texts are set first so every name has a value; for Russian the captions are swapped
    // and the texts set again in Russian.
    app::SetLanguageTexts(QStringLiteral("eng"));
    if (shared::Words().uiLanguage == QLatin1String("rus")) {
        ApplyRussianCaptions();
        app::SetLanguageTexts(shared::Words().uiLanguage);
    }

    ShowStatistics();

    if (platform::FileExists(platform::KeptPath(QStringLiteral("res/date.txt")))) {
        QStringList lines;
        if (!platform::ReadTextLines(platform::KeptPath(QStringLiteral("res/date.txt")), &lines))
            throw std::runtime_error("Unable to read file \"res/date.txt\"");
        // Only the first line counts. An empty file gives an empty text, which differs from today,
        // so the check still runs.
        app::State().postponedDateText = lines.value(0);
    }

    app::StartupUpdateCheck(this);
}

void TForm2::ApplyRussianCaptions()
{
    for (const app::RussianCaption& caption : app::RussianCaptions()) {
        const QString text = QString::fromUtf8(caption.text);
        const std::string_view control = caption.control;
        // Two keys are not control names: the list's tooltip and its first line are set on the
        // list itself. Every other key names a control.
        if (control == "ListBox1.hint")
            Control("ListBox1")->setToolTip(text);
        else if (control == "ListBox1.line0")
            Control<QListWidget>("ListBox1")->item(0)->setText(text);
        else
            SetControlText(caption.control, text);
    }
}

// Each total starts at zero and is read only where its file exists, so a missing file shows 0 in
// its label.
void TForm2::ShowStatistics()
{
    shared::Session().totalSavedBytes = 0;
    shared::Session().totalOptimizedFiles = 0;
    const QString sizeFile = QStringLiteral("res/size.txt");
    if (platform::FileExists(platform::KeptPath(sizeFile)))
        shared::Session().totalSavedBytes = shared::ReadNumberFile(sizeFile);
    SetControlText("Label11", app::MegabytesText(shared::Session().totalSavedBytes));

    const QString numbersFile = QStringLiteral("res/numbers.txt");
    if (platform::FileExists(platform::KeptPath(numbersFile)))
        shared::Session().totalOptimizedFiles = shared::ReadNumberFile(numbersFile);
    SetControlText("Label13", QString::number(shared::Session().totalOptimizedFiles));
}
