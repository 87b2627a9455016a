/*
 * Fetches the version, ping and banner files from the update server, decides whether a newer
 * version exists, and builds the "Update" window that offers it. At start-up StartupUpdateCheck
 * downloads the version file unless res/date.txt holds today's day number. It then reads the local
 * and fetched versions, shows or hides Button4, and fetches the remaining files. Announcement
 * repeats the check on demand and shows the banner. Pressing "Later" writes today's day number,
 * which the next start-up compares. The global Form3 points at the latest window built; the
 * destructor clears it only while it still points there.
 */
#include "app/update.h"

#include "app/appstate.h"
#include "app/form2.h"
#include "app/pages.h"
#include "app/texts.h"
#include "platform/desktop.h"
#include "platform/filesystem.h"
#include "platform/http.h"
#include "platform/programdir.h"
#include "shared/state.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include <cstdio>
#include <stdexcept>

TForm3* Form3 = nullptr;

namespace app {

void DownloadToFile(const QString& url, const QString& relativePath)
{
    const QString path = platform::WorkPath(relativePath);
    if (!platform::WriteTextLines(path, {}))
        throw std::runtime_error(("Unable to create file \"" + relativePath + "\"").toStdString());
    QString error;
    // Up to four downloads run before the window first shows: each is bounded
    // in time and size, so a slow or hostile server cannot hold the start or
    // fill the disk.
    platform::HttpLimits limits;
    // At most 8 << 20 = 8,388,608 bytes: 3 s to connect and 10 s for the whole request.
    limits.connectMs = 3000;
    limits.totalMs = 10000;
    limits.maxBytes = 8 << 20;
    if (!platform::CurrentHttp().GetToFile(url, path, limits, &error)) {
        // simplified() flattens a multi-line error onto one output line; without an error text the
        // address is named instead.
        std::fputs((error.isEmpty() ? QStringLiteral("Download failed: ") + url : error)
                       .simplified()
                       .toLocal8Bit()
                       .append('\n')
                       .constData(),
                   stdout);
        std::fflush(stdout);
    }
}

void LoadVersionTexts()
{
    // Each text is replaced only where its file exists; otherwise it keeps what it held, which
    // FormCreate cleared.
    if (platform::FileExists(platform::FetchedPath(State().localVersionFile)))
        State().localVersion = WholeText(State().localVersionFile);
    if (platform::FileExists(platform::FetchedPath(State().versionFile)))
        State().remoteVersion = WholeText(State().versionFile);
}

bool NewVersionAvailable()
{
    // Any difference counts, not only a higher version: remote "1.4" against local "1.5" still
    // returns true. An empty remote text never does.
    return !State().remoteVersion.isEmpty() && State().remoteVersion != State().localVersion;
}

void StartupUpdateCheck(TForm2* form)
{
    // Without an update server nothing is fetched and no local file touched;
    // a version stored earlier is still compared.
    const bool server = !UpdateServerHost().isEmpty();
    // "Later" pressed today skips only this fetch; the version file stored before is still read
    // and can still show the button.
    if (server && State().postponedDateText != State().todayText)
        DownloadToFile(State().versionFileUrl, State().versionFile);
    LoadVersionTexts();
    auto* button = form->Control<QPushButton>("Button4");
    if (NewVersionAvailable()) {
        button->setText(State().newVersionText + State().remoteVersion);
        button->setVisible(true);
    } else {
        button->setVisible(false);
    }
    if (!server)
        return;
    // The ping and banner files are fetched at every start with a server, postponed or not, after
    // the button has been set.
    DownloadToFile(State().versionPingUrl, State().versionPingFile);
    DownloadToFile(State().bannerImageUrl, State().bannerImageFile);
    DownloadToFile(State().bannerTextUrl, State().bannerTextFile);
}

namespace {

// Loads a PNG picture into a picture box; a missing, empty or broken file is
// an error.
void LoadPicture(QLabel* box, const QString& relativePath)
{
    QPixmap pixmap;
    if (!pixmap.load(platform::FetchedPath(relativePath), "PNG"))
        throw std::runtime_error(("Unable to load picture \"" + relativePath + "\"").toStdString());
    box->setPixmap(pixmap);
}

bool IsWebAddress(const QString& url)
{
    return url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

} // namespace

Announcement::Announcement(TForm2& form) : form_(form) {}

void Announcement::CheckNow()
{
    // Unlike the start-up check, this ignores the postponed date: a check from the menu always
    // fetches when a server is set.
    if (!UpdateServerHost().isEmpty())
        DownloadToFile(State().versionFileUrl, State().versionFile);
    LoadVersionTexts();
    if (NewVersionAvailable()) {
        // The constructor stores itself in Form3, so the window is made once and reused on later
        // checks.
        if (!Form3)
            new TForm3;
        Form3->show();
        Form3->raise();
        Form3->SetMessage(State().newVersionText + State().remoteVersion);
    } else {
        platform::CurrentDesktop().Information(&form_, QApplication::applicationName(),
                                               State().noUpdateText + State().localVersion);
    }
}

void Announcement::Show()
{
    // If either picture fails, the exception leaves before the link is read, so the previous link
    // stays.
    LoadPicture(form_.Control<QLabel>("Image2"), State().bannerImageFile);
    LoadPicture(form_.Control<QLabel>("Image3"), State().advertImageFile);
    if (platform::FileExists(platform::FetchedPath(State().bannerTextFile)))
        State().bannerLink = WholeText(State().bannerTextFile);
}

void Announcement::OpenLink()
{
    // The link comes from the server: only a web address is opened.
    const QString link = State().bannerLink.trimmed();
    // Trimming first lets a link with a trailing line end from the text file still pass the prefix
    // test.
    if (IsWebAddress(link))
        platform::CurrentDesktop().OpenUrl(link);
}

} // namespace app

TForm3::TForm3()
{
    Form3 = this;
    setObjectName(QStringLiteral("Form3"));
    setWindowFlag(Qt::Window);
    // Designed sizes are for 120 logical dpi: at 96 dpi scale_ is 0.8 and Scaled(311) is 249. With
    // no screen, scale_ stays 1.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        scale_ = screen->logicalDotsPerInchY() / 120.0;
    setWindowTitle(QStringLiteral("Update"));
    resize(Scaled(311), Scaled(185));
    auto* label = new QLabel(QStringLiteral("A new version is available!"), this);
    label->setObjectName(QStringLiteral("Label1"));
    // The version text comes from the network: shown as it is, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->move(Scaled(30), Scaled(40));
    label->adjustSize();
    auto* download = new QPushButton(QStringLiteral("Download"), this);
    download->setObjectName(QStringLiteral("Button1"));
    download->setGeometry(Scaled(30), Scaled(122), Scaled(121), Scaled(34));
    auto* later = new QPushButton(QStringLiteral("Later"), this);
    later->setObjectName(QStringLiteral("Button2"));
    later->setGeometry(Scaled(160), Scaled(122), Scaled(121), Scaled(34));

    // Wraps a member handler so that an exception it throws becomes an error box instead of
    // leaving the slot call.
    auto guarded = [this](void (TForm3::*handler)()) {
        return [this, handler] {
            try {
                (this->*handler)();
            } catch (const std::exception& error) {
                platform::CurrentDesktop().Error(this, QApplication::applicationName(),
                                                 QString::fromLocal8Bit(error.what()));
            }
        };
    };
    connect(download, &QPushButton::clicked, this, guarded(&TForm3::Button1Click));
    connect(later, &QPushButton::clicked, this, guarded(&TForm3::Button2Click));
    // FormCreate runs after the buttons exist, since it relabels them by object name.
    guarded (&TForm3::FormCreate)();
}

TForm3::~TForm3()
{
    if (Form3 == this)
        Form3 = nullptr;
}

void TForm3::FormCreate()
{
    Form3Language = app::LanguageOf(platform::CurrentDesktop().UserLocaleId());
    UpdatePageUrl = app::PageUrlFor("ProductPageUrl", Form3Language);
    if (Form3Language == QLatin1String("rus")) {
        for (const app::RussianCaption& caption : app::RussianUpdateCaptions()) {
            const QString text = QString::fromUtf8(caption.text);
            if (std::string_view(caption.control) == "Form3")
                setWindowTitle(text);
            else if (auto* button = findChild<QPushButton*>(QString::fromLatin1(caption.control)))
                button->setText(text);
        }
    }
}

void TForm3::SetMessage(const QString& text)
{
    auto* label = findChild<QLabel*>(QStringLiteral("Label1"));
    label->setText(text);
    // The label is fitted to the new text first, so its right edge is measured afterwards. The
    // window only grows: at scale 1 and width 311, a label ending at 305 needs 315, so the width
    // becomes 335.
    label->adjustSize();
    // The window keeps room for a long version text.
    if (label->geometry().right() + Scaled(10) > width())
        resize(label->geometry().right() + Scaled(30), height());
}

void TForm3::Button1Click()
{
    if (!UpdatePageUrl.isEmpty())
        platform::CurrentDesktop().OpenUrl(UpdatePageUrl);
}

void TForm3::Button2Click()
{
    // Stores today's day number; the next start-up reads it as the postponed date and skips the
    // version fetch on that day only.
    const QString day = app::DayNumberText(platform::CurrentDesktop().Now().date());
    // A write failure throws before hide(), so the guard shows the error and the window stays
    // open.
    if (!platform::WriteTextLines(platform::KeptPath(QStringLiteral("res/date.txt")), {day}))
        throw std::runtime_error("Unable to write file \"res/date.txt\"");
    hide();
}
