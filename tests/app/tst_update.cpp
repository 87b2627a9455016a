// The update check and the announcement downloads against a local server,
// and the "Update" window.
#include "fakes.h"
#include "updateserver.h"

#include "app/appstate.h"
#include "app/pages.h"
#include "shared/state.h"
#include "testsupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>

namespace {

// Returns the file's bytes, or the marker "<missing>" when it cannot be opened. A file that was
// never made therefore differs from one left empty, which the checks for empty downloads rely on.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// Reads a picture from the built program's res folder. Serve hands these bytes to the server, so a
// downloaded banner can be compared byte for byte with the shipped one.
QByteArray ShippedBanner(const char* name)
{
    return ReadAll(testsupport::BuiltProgramDir() + "/res/" + name);
}

// Points the program at the given update host while the scope lives, and clears the host on exit.
// Each test declares it before Windows, so the window is destroyed first and no later test reaches
// a server that is gone.
struct HostScope {
    explicit HostScope(const QString& host) { app::SetUpdateServerHost(host); }
    ~HostScope() { app::SetUpdateServerHost({}); }
};

// A server with a version, the ping file and an announcement in both languages.
void Serve(UpdateServer& server, const QByteArray& version)
{
    // The version answer is the case under test. The "e" files are fetched at an English start,
    // and the rek.* pair is fetched only under the Russian locale (see russianFiles).
    server.Set("version.txt", version);
    server.Set("ver_103.txt", "1.03 ping");
    server.Set("reke.png", ShippedBanner("reke.png"));
    server.Set("reke.txt", "https://banner.example.org/en\r\n");
    server.Set("rek.png", ShippedBanner("rek.png"));
    server.Set("rek.txt", "https://banner.example.org/ru\r\n");
}

// Saves the picture beside the test binary in screenshots/. A failing QVERIFY here records the
// failure but returns only from this helper, not from the calling test.
void SaveScreenshot(QWidget* window, const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(dir);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(window->grab().save(dir + "/" + name));
}

// The exact order of the requests at an English start: version, ping, banner picture, banner text.
// Tests compare whole lists, so both the order and the count matter.
const QStringList StartRequests{"version.txt", "ver_103.txt", "reke.png", "reke.txt"};

} // namespace

// Each private slot is one QtTest case. A slot ending in _data supplies the rows that the slot of
// the same name runs once per row.
class UpdateTest : public QObject {
    Q_OBJECT

private slots:
    void newerVersion();
    void sameVersion_data();
    void sameVersion();
    void redirect();
    void missingFiles();
    void closedPort();
    void russianFiles();
    void laterPostponesForTheDay();
    void laterCannotWrite();
    void noServer();
    void noServerStillComparesStoredVersion();
    void bannerLinkMustBeWebAddress_data();
    void bannerLinkMustBeWebAddress();
    void localFileCannotBeCreated();
    void brokenStatisticsSkipTheCheck();
    void oversizedDownloadKeepsNothing();
    void versionTextIsNotMarkup();
};

// The version text comes from the network: its markup is shown as text,
// never drawn (a label that drew it would hide the tags and be narrower).
void UpdateTest::versionTextIsNotMarkup()
{
    // Bold tags, an image and a link, all expected back verbatim in the label's text.
    const QByteArray version = "<b>1.04</b><img src=\"x.png\"><a href=\"http://x\">get</a>";
    UpdateServer server;
    Serve(server, version);
    HostScope host(server.host());
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    Windows w;
    // MenuItem3 is "Check updates". It fetches the version and shows the "Update" window (form3)
    // when it is newer.
    w->findChild<QAction*>("MenuItem3")->trigger();
    auto* label = w.form3->findChild<QLabel*>("Label1");
    const QString text =
        QStringLiteral("A new version is available - ") + QString::fromUtf8(version) + "\r\n";
    QCOMPARE(label->text(), text);
    // The label must be at least as wide as the raw tagged text.
    QVERIFY(label->sizeHint().width() >= label->fontMetrics().horizontalAdvance(text.trimmed()));
    // The window must reach past the label's right edge, so none of the text is cut off.
    QVERIFY(w.form3->width() > label->geometry().right());
}

void UpdateTest::newerVersion()
{
    UpdateServer server;
    Serve(server, "1.04");
    HostScope host(server.host());
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    Windows w;
    // The stored version is 1.03 (see version0.txt below), so 1.04 counts as newer. The start
    // makes all four requests in order.
    QCOMPARE(server.requests(), StartRequests);
    auto* button4 = w->Control<QPushButton>("Button4");
    QVERIFY(!button4->isHidden());
    QCOMPARE(button4->text(), QStringLiteral("A new version is available - 1.04\r\n"));
    QCOMPARE(ReadAll(folder.res("version.txt")), QByteArray("1.04"));
    QCOMPARE(ReadAll(folder.res("ver_103.txt")), QByteArray("1.03 ping"));
    QCOMPARE(ReadAll(folder.res("reke.png")), ShippedBanner("reke.png"));
    // version0.txt holds the installed version and is not overwritten by the download.
    QCOMPARE(ReadAll(folder.res("version0.txt")), QByteArray("1.03"));
    // At start only the button announces the update: the "Update" window stays closed and no box
    // appears.
    QVERIFY(!w.form3->isVisible());
    QVERIFY(desktop.boxes.isEmpty());

    QTest::mouseClick(button4, Qt::LeftButton);
    // The start-up button opens the product page through PageUrl, with no language argument.
    QCOMPARE(desktop.opened, QStringList{app::PageUrl("ProductPageUrl")});

    // "Check updates" asks again and shows the "Update" window.
    server.clearRequests();
    w->findChild<QAction*>("MenuItem3")->trigger();
    // Checking again asks for version.txt only. The ping and banner are fetched only at start.
    QCOMPARE(server.requests(), QStringList{"version.txt"});
    QVERIFY(w.form3->isVisible());
    QCOMPARE(w.form3->findChild<QLabel*>("Label1")->text(),
             QStringLiteral("A new version is available - 1.04\r\n"));
    QVERIFY(w->isEnabled());
    SaveScreenshot(w.form3.get(), "update-eng.png");
    desktop.opened.clear();
    QTest::mouseClick(w.form3->findChild<QPushButton*>("Button1"), Qt::LeftButton);
    // The window's Button1 opens the English product page, and the window stays open afterwards.
    QCOMPARE(desktop.opened, QStringList{app::PageUrlFor("ProductPageUrl", "eng")});
    QVERIFY(w.form3->isVisible());

    // The downloaded announcement shows at the next drop.
    w->FormDropFiles({"/data/a.zip"});
    // The stored link keeps the trailing CR LF as downloaded, while the click at 148 opens the
    // address without it.
    QCOMPARE(app::State().bannerLink, QStringLiteral("https://banner.example.org/en\r\n"));
    // 909x111 is the size of the shipped banner that was served.
    QCOMPARE(w->Control<QLabel>("Image2")->pixmap().size(), QSize(909, 111));
    desktop.opened.clear();
    QTest::mouseClick(w->Control("Image2"), Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(desktop.opened, QStringList{"https://banner.example.org/en"});
}

// Versions count as equal when they differ only in line endings or a final line break. Case, a
// trailing blank or an extra empty line make the remote version count as newer.
void UpdateTest::sameVersion_data()
{
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<QByteArray>("remote");
    QTest::addColumn<bool>("newer");
    // clang-format off
    QTest::newRow("LF against none") << QByteArray("1.03") << QByteArray("1.03\n") << false;
    QTest::newRow("CR LF against LF") << QByteArray("1.03\n") << QByteArray("1.03\r\n") << false;
    QTest::newRow("two lines") << QByteArray("1.03\r\nbuild 7\r\n") << QByteArray("1.03\nbuild 7") << false;
    QTest::newRow("case counts") << QByteArray("v1.03") << QByteArray("V1.03") << true;
    QTest::newRow("an extra line counts") << QByteArray("1.03") << QByteArray("1.03\n\n") << true;
    QTest::newRow("a blank counts") << QByteArray("1.03") << QByteArray("1.03 ") << true;
    // clang-format on
}

void UpdateTest::sameVersion()
{
    QFETCH(QByteArray, local);
    QFETCH(QByteArray, remote);
    QFETCH(bool, newer);
    UpdateServer server;
    Serve(server, remote);
    HostScope host(server.host());
    testsupport::ProgramFolder folder;
    // Replaces the shipped version0.txt with this row's local version before the window starts.
    QFile::remove(folder.res("version0.txt"));
    QFile file(folder.res("version0.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(local);
    file.close();
    FakeDesktop desktop;
    Windows w;
    // The start-up button is shown exactly when the row says the remote version is newer.
    QCOMPARE(!w->Control("Button4")->isHidden(), newer);
    w->findChild<QAction*>("MenuItem3")->trigger();
    QCOMPARE(w.form3->isVisible(), newer);
    if (!newer) {
        QCOMPARE(desktop.boxes.size(), 1);
        QCOMPARE(desktop.boxes[0].kind, QStringLiteral("info"));
        // Rebuilds the expected box text from each non-empty line with its CR removed and CR LF
        // appended. For example "1.03" gives "1.03\r\n", and "1.03\r\nbuild 7\r\n" stays
        // "1.03\r\nbuild 7\r\n".
        QString localText;
        for (const QString& line : QString::fromUtf8(local).split('\n'))
            if (!line.isEmpty())
                localText += QString(line).remove('\r') + "\r\n";
        QCOMPARE(desktop.boxes[0].text, "No updates found! Current version - " + localText);
    }
}

// version.txt answers 302 with a Location header. The client follows it at once, so next.txt comes
// second, and its 2.00 is the version offered.
void UpdateTest::redirect()
{
    UpdateServer server;
    Serve(server, "1.03");
    server.Set("version.txt", UpdateServer::Answer{"302 Found", "", "Location: /quillfen/next.txt\r\n"});
    server.Set("next.txt", "2.00");
    HostScope host(server.host());
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    Windows w;
    QCOMPARE(server.requests(),
             (QStringList{"version.txt", "next.txt", "ver_103.txt", "reke.png", "reke.txt"}));
    QCOMPARE(w->ControlText("Button4"), QStringLiteral("A new version is available - 2.00\r\n"));
}

void UpdateTest::missingFiles()
{
    // Nothing on the server: every local file is left empty, no box, no button.
    {
        // No files are set, yet all four requests are still made and every local file is created
        // empty.
        UpdateServer server;
        HostScope host(server.host());
        testsupport::ProgramFolder folder;
        FakeDesktop desktop;
        Windows w;
        QCOMPARE(server.requests(), StartRequests);
        for (const char* name : {"version.txt", "ver_103.txt", "reke.png", "reke.txt"})
            QVERIFY2(ReadAll(folder.res(name)).isEmpty(), name);
        QVERIFY(w->Control("Button4")->isHidden());
        QVERIFY(desktop.boxes.isEmpty());
        w->findChild<QAction*>("MenuItem3")->trigger();
        QCOMPARE(desktop.boxes.size(), 1);
        QCOMPARE(desktop.boxes[0].text, QStringLiteral("No updates found! Current version - 1.03\r\n"));
        // The empty banner picture cannot be shown: an error box, the path is queued.
        w->Guarded([&] { w->FormDropFiles({"/data/a.zip"}); });
        QCOMPARE(desktop.Count("error"), 1);
        QCOMPARE(app::State().queueCount, 1);
    }
    // Only the banner text missing: the link is empty and a click opens nothing.
    {
        UpdateServer server;
        Serve(server, "1.03");
        // A 404 with a body: the body "gone" must not become the link.
        server.Set("reke.txt", UpdateServer::Answer{"404 Not Found", "gone", {}});
        HostScope host(server.host());
        testsupport::ProgramFolder folder;
        FakeDesktop desktop;
        Windows w;
        // A link set beforehand shows that the drop replaces it rather than keeping the old one.
        app::State().bannerLink = "https://stale.example.org/";
        w->FormDropFiles({"/data/a.zip"});
        QCOMPARE(app::State().bannerLink, QString());
        QTest::mouseClick(w->Control("Image2"), Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(desktop.opened.isEmpty());
        QVERIFY(desktop.boxes.isEmpty());
    }
}

void UpdateTest::closedPort()
{
    // Port 0 lets the system pick a free port. Closing the listener leaves an address where
    // connections are refused.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    HostScope host(closed);
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    Windows w;
    // A refused connection still leaves each file created and empty, with no box shown.
    for (const char* name : {"version.txt", "ver_103.txt", "reke.png", "reke.txt"})
        QVERIFY2(ReadAll(folder.res(name)).isEmpty(), name);
    QVERIFY(w->Control("Button4")->isHidden());
    QVERIFY(desktop.boxes.isEmpty());
}

void UpdateTest::russianFiles()
{
    UpdateServer server;
    Serve(server, "1.04");
    HostScope host(server.host());
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    // Locale 1049 selects the Russian files: rek.png and rek.txt are requested, reke.txt is never
    // written, and the texts are Russian.
    desktop.localeId = 1049;
    Windows w;
    QCOMPARE(server.requests(), (QStringList{"version.txt", "ver_103.txt", "rek.png", "rek.txt"}));
    QCOMPARE(ReadAll(folder.res("rek.txt")), QByteArray("https://banner.example.org/ru\r\n"));
    QVERIFY(!QFile::exists(folder.res("reke.txt")));
    QCOMPARE(w->ControlText("Button4"), QStringLiteral("Доступна новая версия - 1.04\r\n"));
    w->findChild<QAction*>("MenuItem3")->trigger();
    QCOMPARE(w.form3->findChild<QLabel*>("Label1")->text(),
             QStringLiteral("Доступна новая версия - 1.04\r\n"));
    SaveScreenshot(w.form3.get(), "update-rus.png");
    w->FormDropFiles({"/data/a.zip"});
    QCOMPARE(app::State().bannerLink, QStringLiteral("https://banner.example.org/ru\r\n"));
}

void UpdateTest::laterPostponesForTheDay()
{
    UpdateServer server;
    Serve(server, "1.04");
    HostScope host(server.host());
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    {
        Windows w;
        w->findChild<QAction*>("MenuItem3")->trigger();
        QVERIFY(w.form3->isVisible());
        // Button2 ("Later") hides the window and writes today's day number followed by CR LF to
        // date.txt.
        QTest::mouseClick(w.form3->findChild<QPushButton*>("Button2"), Qt::LeftButton);
        QVERIFY(!w.form3->isVisible());
        QCOMPARE(ReadAll(folder.res("date.txt")), QByteArray("46005\r\n"));
        // "Check updates" ignores the postponement and can show the window again.
        w->findChild<QAction*>("MenuItem3")->trigger();
        QVERIFY(w.form3->isVisible());
    }
    // The same day: no version request, the stored version still offered.
    server.clearRequests();
    {
        Windows w;
        // On the same day the next start skips version.txt but still sends the ping and fetches
        // the banner. The button is shown from the stored version.
        QCOMPARE(server.requests(), (QStringList{"ver_103.txt", "reke.png", "reke.txt"}));
        QVERIFY(!w->Control("Button4")->isHidden());
        QCOMPARE(app::State().postponedDateText, QStringLiteral("46005"));
    }
    // The next day asks again.
    server.clearRequests();
    // One day later the day number becomes 46006, no longer matching date.txt, so the full start
    // requests return.
    desktop.now = desktop.now.addDays(1);
    {
        Windows w;
        QCOMPARE(server.requests(), StartRequests);
        QCOMPARE(app::State().todayText, QStringLiteral("46006"));
    }
    // Postponing and the repeated starts never raise a box.
    QVERIFY(desktop.boxes.isEmpty());
}

void UpdateTest::laterCannotWrite()
{
    UpdateServer server;
    Serve(server, "1.04");
    HostScope host(server.host());
    testsupport::ProgramFolder folder;
    // A folder at date.txt's path makes writing the day fail.
    QVERIFY(QDir().mkpath(folder.res("date.txt")));
    FakeDesktop desktop;
    Windows w;
    // No error at start, so the one counted below comes from "Later". The window then stays open.
    QCOMPARE(desktop.Count("error"), 0);
    w->findChild<QAction*>("MenuItem3")->trigger();
    QVERIFY(w.form3->isVisible());
    QTest::mouseClick(w.form3->findChild<QPushButton*>("Button2"), Qt::LeftButton);
    QCOMPARE(desktop.Count("error"), 1);
    QVERIFY(w.form3->isVisible());
}

void UpdateTest::noServer()
{
    UpdateServer server;
    // The server exists but its host is never set, so the program has no host and must make no
    // requests.
    testsupport::ProgramFolder folder;
    // Shipped banner files are copied in so a drop can show them without any download.
    for (const char* name : {"reke.png", "reke.txt"})
        QFile::copy(testsupport::BuiltProgramDir() + "/res/" + name, folder.res(name));
    const QStringList before = QDir(folder.res("")).entryList(QDir::Files);
    FakeDesktop desktop;
    Windows w;
    w->findChild<QAction*>("MenuItem3")->trigger();
    QCOMPARE(server.requests(), QStringList());
    // The file list is unchanged, so nothing was written or created in res.
    QCOMPARE(QDir(folder.res("")).entryList(QDir::Files), before);
    QVERIFY(w->Control("Button4")->isHidden());
    QCOMPARE(desktop.boxes.size(), 1);
    QCOMPARE(desktop.boxes[0].text, QStringLiteral("No updates found! Current version - 1.03\r\n"));
    // Our own announcement shows at a drop and links to the product page.
    w->FormDropFiles({"/data/a.zip"});
    QCOMPARE(w->Control<QLabel>("Image2")->pixmap().size(), QSize(909, 111));
    QTest::mouseClick(w->Control("Image2"), Qt::LeftButton, {}, QPoint(3, 3));
    // Without a downloaded link, a banner click opens the product page.
    QCOMPARE(desktop.opened, QStringList{app::PageUrl("ProductPageUrl")});
}

void UpdateTest::noServerStillComparesStoredVersion()
{
    // A version fetched by an earlier start is offered even without a server,
    // at start and by "Check updates" alike.
    UpdateServer server;
    testsupport::ProgramFolder folder;
    QFile file(folder.res("version.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A version stored by an earlier start, newer than the installed 1.03.
    file.write("1.04\r\n");
    file.close();
    FakeDesktop desktop;
    Windows w;
    QCOMPARE(server.requests(), QStringList());
    QVERIFY(!w->Control("Button4")->isHidden());
    QCOMPARE(w->ControlText("Button4"), QStringLiteral("A new version is available - 1.04\r\n"));
    w->findChild<QAction*>("MenuItem3")->trigger();
    QCOMPARE(server.requests(), QStringList());
    QVERIFY(w.form3->isVisible());
    QCOMPARE(w.form3->findChild<QLabel*>("Label1")->text(),
             QStringLiteral("A new version is available - 1.04\r\n"));
    // The stored file is kept as it was, CR LF included.
    QCOMPARE(ReadAll(folder.res("version.txt")), QByteArray("1.04\r\n"));
}

void UpdateTest::bannerLinkMustBeWebAddress_data()
{
    // Only http and https links are opened, after trimming surrounding blanks. Local files, paths,
    // scripts and an empty text open nothing.
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<QString>("opened");
    // clang-format off
    QTest::newRow("https") << QByteArray("https://ok.example.org/a\r\n") << "https://ok.example.org/a";
    QTest::newRow("http, blanks") << QByteArray("  http://ok.example.org/b  \n") << "http://ok.example.org/b";
    QTest::newRow("local file") << QByteArray("file:///etc/passwd\r\n") << "";
    QTest::newRow("program") << QByteArray("/usr/bin/xterm\r\n") << "";
    QTest::newRow("script") << QByteArray("javascript:alert(1)\r\n") << "";
    QTest::newRow("empty") << QByteArray("") << "";
    // clang-format on
}

void UpdateTest::bannerLinkMustBeWebAddress()
{
    QFETCH(QByteArray, link);
    QFETCH(QString, opened);
    UpdateServer server;
    Serve(server, "1.03");
    server.Set("reke.txt", link);
    HostScope host(server.host());
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    Windows w;
    w->FormDropFiles({"/data/a.zip"});
    QTest::mouseClick(w->Control("Image2"), Qt::LeftButton, {}, QPoint(3, 3));
    // An empty expected address means no page may be opened at all.
    QCOMPARE(desktop.opened, opened.isEmpty() ? QStringList() : QStringList{opened});
}

void UpdateTest::localFileCannotBeCreated()
{
    UpdateServer server;
    Serve(server, "1.04");
    HostScope host(server.host());
    testsupport::ProgramFolder folder;
    // A folder at version.txt's path keeps the file from being created.
    QVERIFY(QDir().mkpath(folder.res("version.txt")));
    FakeDesktop desktop;
    Windows w;
    // The start-up ends at that step, before any request; the window opens.
    QCOMPARE(server.requests(), QStringList());
    QCOMPARE(desktop.Count("error"), 1);
    QVERIFY(w->Control("Button4")->isHidden());
    // "Check updates" ends with the same error box.
    w->findChild<QAction*>("MenuItem3")->trigger();
    // Each "Check updates" hits the same failure and adds one more error box.
    QCOMPARE(desktop.Count("error"), 2);
    QCOMPARE(server.requests(), QStringList());
}

void UpdateTest::brokenStatisticsSkipTheCheck()
{
    UpdateServer server;
    Serve(server, "1.04");
    HostScope host(server.host());
    testsupport::ProgramFolder folder;
    // numbers.txt is expected to start with a number; "seven" cannot be read as one.
    QFile file(folder.res("numbers.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("seven\r\n");
    file.close();
    FakeDesktop desktop;
    Windows w;
    // Unreadable statistics give one error box and skip the whole update check, so no request is
    // made and no button appears.
    QCOMPARE(desktop.Count("error"), 1);
    QCOMPARE(server.requests(), QStringList());
    QVERIFY(w->Control("Button4")->isHidden());
}

void UpdateTest::oversizedDownloadKeepsNothing()
{
    UpdateServer server;
    Serve(server, "1.03");
    // 9 << 20 = 9,437,184 bytes of 'x' served as the banner picture.
    server.Set("reke.png", QByteArray(9 << 20, 'x'));
    HostScope host(server.host());
    testsupport::ProgramFolder folder;
    FakeDesktop desktop;
    Windows w;
    QCOMPARE(server.requests(), StartRequests);
    // The oversized picture is left empty (size 0) while the banner text is still saved, and no
    // box appears.
    QCOMPARE(QFileInfo(folder.res("reke.png")).size(), 0);
    QCOMPARE(ReadAll(folder.res("reke.txt")), QByteArray("https://banner.example.org/en\r\n"));
    QVERIFY(desktop.boxes.isEmpty());
}

// QTEST_MAIN creates the application and runs every slot. The moc include is needed because the
// Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(UpdateTest)
#include "tst_update.moc"
