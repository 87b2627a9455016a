// Locale numbers, the URL opener's refusals, the window's boxes, and the
// console's desktop that stands in until a window installs its own.
#include "platform/desktop.h"
#include "platform/windowdesktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

// Stands in for the browser: records what the desktop was asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

class DesktopTest : public QObject {
    Q_OBJECT

    platform::WindowDesktopScope* window_ = nullptr;

private slots:
    void init() { window_ = new platform::WindowDesktopScope; }
    void cleanup()
    {
        delete window_;
        window_ = nullptr;
    }
    void consoleDesktopShowsNothing();
    void localeIds_data();
    void localeIds();
    void openUrlOnlyForWebAddresses_data();
    void openUrlOnlyForWebAddresses();
    void messageBoxAnswers_data();
    void messageBoxAnswers();
};

// Without a window (zembrick-cli, before the window's start-up) a question
// gets No at once and no page opens, whatever the address.
void DesktopTest::consoleDesktopShowsNothing()
{
    delete window_;
    window_ = nullptr;
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("http", &recorder, "open");
    const bool opened = platform::CurrentDesktop().OpenUrl("http://example.org/page.html");
    QDesktopServices::unsetUrlHandler("http");
    QVERIFY(!opened);
    QVERIFY(recorder.opened.isEmpty());
    QVERIFY(!platform::CurrentDesktop().YesNo(nullptr, "Zembrick", "Close?"));
    QVERIFY(!QApplication::activeModalWidget());
}

void DesktopTest::localeIds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("id");
    // The numbers the interface language is chosen from.
    // clang-format off
    QTest::newRow("ru_RU") << "ru_RU" << 1049;
    QTest::newRow("ru_MD") << "ru_MD" << 2073;
    QTest::newRow("uk_UA") << "uk_UA" << 1058;
    QTest::newRow("be_BY") << "be_BY" << 1059;
    QTest::newRow("kk_KZ") << "kk_KZ" << 1087;
    // Others.
    QTest::newRow("en_US") << "en_US" << 1033;
    QTest::newRow("en_GB") << "en_GB" << 2057;
    QTest::newRow("de_DE") << "de_DE" << 1031;
    QTest::newRow("fr_FR") << "fr_FR" << 1036;
    QTest::newRow("es_ES") << "es_ES" << 3082;
    QTest::newRow("it_IT") << "it_IT" << 1040;
    QTest::newRow("pl_PL") << "pl_PL" << 1045;
    QTest::newRow("pt_BR") << "pt_BR" << 1046;
    QTest::newRow("zh_CN") << "zh_CN" << 2052;
    QTest::newRow("ja_JP") << "ja_JP" << 1041;
    // Another territory of a known language gets the language's main number.
    QTest::newRow("ru_UA") << "ru_UA" << 1049;
    QTest::newRow("ru_KZ") << "ru_KZ" << 1049;
    QTest::newRow("de_BE") << "de_BE" << 1031;
    QTest::newRow("en_MT") << "en_MT" << 1033;
    // Unknown languages and the C locale fall back to US English.
    QTest::newRow("C") << "C" << 1033;
    QTest::newRow("eo") << "eo" << 1033;
    // clang-format on
}

void DesktopTest::localeIds()
{
    QFETCH(QString, name);
    QFETCH(int, id);
    QCOMPARE(platform::LocaleIdOf(QLocale(name)), id);
}

void DesktopTest::openUrlOnlyForWebAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opens");
    // clang-format off
    QTest::newRow("http") << "http://example.org/page.html" << true;
    QTest::newRow("https upper case") << "HTTPS://example.org/x?a=1" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("blank") << "  " << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("ftp") << "ftp://example.org/" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("relative path") << "res/arc" << false;
    QTest::newRow("no host") << "http://" << false;
    // clang-format on
}

void DesktopTest::openUrlOnlyForWebAddresses()
{
    QFETCH(QString, url);
    QFETCH(bool, opens);
    UrlRecorder recorder;
    for (const char* scheme : {"http", "https", "file", "ftp", "javascript"})
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");
    const bool result = platform::CurrentDesktop().OpenUrl(url);
    for (const char* scheme : {"http", "https", "file", "ftp", "javascript"})
        QDesktopServices::unsetUrlHandler(scheme);
    QCOMPARE(result, opens);
    QCOMPARE(recorder.opened.size(), opens ? 1 : 0);
    if (opens)
        QCOMPARE(recorder.opened.first(), QUrl(url));
}

void DesktopTest::messageBoxAnswers_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("yes");
    // clang-format off
    QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("No") << int(QMessageBox::No) << false;
    // clang-format on
}

void DesktopTest::messageBoxAnswers()
{
    QFETCH(int, button);
    QFETCH(bool, yes);
    // Answers the box the desktop shows, as the user would.
    QString shownText;
    auto answer = [&](QMessageBox::StandardButton which) {
        QTimer::singleShot(0, [&, which] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            shownText = box->text();
            box->button(which)->click();
        });
    };
    answer(QMessageBox::StandardButton(button));
    QCOMPARE(platform::CurrentDesktop().YesNo(nullptr, "Zembrick", "Close?"), yes);
    QCOMPARE(shownText, QString("Close?"));

    answer(QMessageBox::Ok);
    platform::CurrentDesktop().Information(nullptr, "Zembrick", "Done");
    QCOMPARE(shownText, QString("Done"));
    answer(QMessageBox::Ok);
    platform::CurrentDesktop().Error(nullptr, "Zembrick", "Failed");
    QCOMPARE(shownText, QString("Failed"));
}

QTEST_MAIN(DesktopTest)
#include "tst_desktop.moc"
