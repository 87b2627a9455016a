// Start-up: the setting words, the day, the language, the texts, the
// all-time statistics and the update check.
#include "app/appstate.h"
#include "app/form2.h"
#include "app/texts.h"
#include "app/update.h"
#include "platform/desktop.h"
#include "platform/filesystem.h"
#include "platform/programdir.h"
#include "shared/state.h"

#include <QLabel>
#include <QListWidget>

void TForm2::FormCreate()
{
    shared::CompressionLevel = shared::Level::Normal;
    shared::LzmaDict = QStringLiteral("d128mb");
    shared::PpmdMem = QStringLiteral("mem512mb");
    shared::LzmaWordSize = QStringLiteral("fb128");
    shared::PpmdOrder = QStringLiteral("o16");
    shared::QueueCount = 0;
    app::LocalVersion.clear();
    app::RemoteVersion.clear();
    app::BannerLink.clear();

    platform::Desktop& desktop = platform::CurrentDesktop();
    app::TodayText = app::DayNumberText(desktop.Now().date());
    app::PostponedDateText = QStringLiteral("tt");

    shared::UiLanguage = app::LanguageOf(desktop.UserLocaleId());

    app::SetLanguageTexts(QStringLiteral("eng"));
    if (shared::UiLanguage == QLatin1String("rus")) {
        ApplyRussianCaptions();
        app::SetLanguageTexts(shared::UiLanguage);
    }

    ShowStatistics();

    if (platform::FileExists(platform::ProgramPath(QStringLiteral("res/date.txt")))) {
        QStringList lines;
        if (!platform::ReadTextLines(platform::ProgramPath(QStringLiteral("res/date.txt")), &lines))
            throw std::runtime_error("Unable to read file \"res/date.txt\"");
        app::PostponedDateText = lines.value(0);
    }

    app::StartupUpdateCheck(this);
}

void TForm2::ApplyRussianCaptions()
{
    for (const app::RussianCaption& caption : app::RussianCaptions()) {
        const QString text = QString::fromUtf8(caption.text);
        const std::string_view control = caption.control;
        if (control == "ListBox1.hint")
            Control("ListBox1")->setToolTip(text);
        else if (control == "ListBox1.line0")
            Control<QListWidget>("ListBox1")->item(0)->setText(text);
        else
            SetControlText(caption.control, text);
    }
}

void TForm2::ShowStatistics()
{
    shared::TotalSavedBytes = 0;
    shared::TotalOptimizedFiles = 0;
    const QString sizeFile = QStringLiteral("res/size.txt");
    if (platform::FileExists(platform::ProgramPath(sizeFile)))
        shared::TotalSavedBytes = app::ReadNumberFile(sizeFile);
    SetControlText("Label11", app::MegabytesText(shared::TotalSavedBytes));

    const QString numbersFile = QStringLiteral("res/numbers.txt");
    if (platform::FileExists(platform::ProgramPath(numbersFile)))
        shared::TotalOptimizedFiles = app::ReadNumberFile(numbersFile);
    SetControlText("Label13", QString::number(shared::TotalOptimizedFiles));
}
