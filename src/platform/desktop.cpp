/*
 * Supplies the desktop used until a window installs one, and turns Qt locales into numeric locale
 * ids through a fixed table. CurrentDesktop hands out whatever SetDesktop last stored; with
 * nothing stored it hands out a single console desktop that prints each box to standard error.
 * LocaleIdOf scans the table top to bottom, so a language's first row answers for every territory
 * of that language that has no row of its own. IsWebAddress is a separate check that uses none of
 * this state.
 */
#include "platform/desktop.h"

#include <QLocale>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <cstdio>

namespace platform {
namespace {

// One table entry: the id reported for this exact language and territory pair.
struct LocaleRow {
    QLocale::Language language;
    QLocale::Territory territory;
    int id;
};

// Windows locale numbers by language and territory. The first row of a
// language is its main number, which any other territory of it gets.
// Russian and the languages of Russia's neighbours come first: the
// interface language is chosen from these numbers.
// clang-format off
const LocaleRow kLocaleRows[] = {
    {QLocale::Russian,         QLocale::Russia,         1049},
    {QLocale::Russian,         QLocale::Moldova,        2073},
    {QLocale::Ukrainian,       QLocale::Ukraine,        1058},
    {QLocale::Belarusian,      QLocale::Belarus,        1059},
    {QLocale::Kazakh,          QLocale::Kazakhstan,     1087},
    {QLocale::English,         QLocale::UnitedStates,   1033},
    {QLocale::English,         QLocale::UnitedKingdom,  2057},
    {QLocale::English,         QLocale::Australia,      3081},
    {QLocale::English,         QLocale::Canada,         4105},
    {QLocale::English,         QLocale::NewZealand,     5129},
    {QLocale::English,         QLocale::Ireland,        6153},
    {QLocale::English,         QLocale::SouthAfrica,    7177},
    {QLocale::English,         QLocale::India,          16393},
    {QLocale::German,          QLocale::Germany,        1031},
    {QLocale::German,          QLocale::Switzerland,    2055},
    {QLocale::German,          QLocale::Austria,        3079},
    {QLocale::German,          QLocale::Luxembourg,     4103},
    {QLocale::German,          QLocale::Liechtenstein,  5127},
    {QLocale::French,          QLocale::France,         1036},
    {QLocale::French,          QLocale::Belgium,        2060},
    {QLocale::French,          QLocale::Canada,         3084},
    {QLocale::French,          QLocale::Switzerland,    4108},
    {QLocale::French,          QLocale::Luxembourg,     5132},
    {QLocale::Spanish,         QLocale::Spain,          3082},
    {QLocale::Spanish,         QLocale::Mexico,         2058},
    {QLocale::Spanish,         QLocale::Argentina,      11274},
    {QLocale::Italian,         QLocale::Italy,          1040},
    {QLocale::Italian,         QLocale::Switzerland,    2064},
    {QLocale::Polish,          QLocale::Poland,         1045},
    {QLocale::Portuguese,      QLocale::Brazil,         1046},
    {QLocale::Portuguese,      QLocale::Portugal,       2070},
    {QLocale::Chinese,         QLocale::China,          2052},
    {QLocale::Chinese,         QLocale::Taiwan,         1028},
    {QLocale::Chinese,         QLocale::HongKong,       3076},
    {QLocale::Chinese,         QLocale::Singapore,      4100},
    {QLocale::Japanese,        QLocale::Japan,          1041},
    {QLocale::Korean,          QLocale::SouthKorea,     1042},
    {QLocale::Czech,           QLocale::Czechia,        1029},
    {QLocale::Slovak,          QLocale::Slovakia,       1051},
    {QLocale::Dutch,           QLocale::Netherlands,    1043},
    {QLocale::Dutch,           QLocale::Belgium,        2067},
    {QLocale::Swedish,         QLocale::Sweden,         1053},
    {QLocale::Finnish,         QLocale::Finland,        1035},
    {QLocale::Danish,          QLocale::Denmark,        1030},
    {QLocale::NorwegianBokmal, QLocale::Norway,         1044},
    {QLocale::Turkish,         QLocale::Turkey,         1055},
    {QLocale::Greek,           QLocale::Greece,         1032},
    {QLocale::Hungarian,       QLocale::Hungary,        1038},
    {QLocale::Romanian,        QLocale::Romania,        1048},
    {QLocale::Bulgarian,       QLocale::Bulgaria,       1026},
    {QLocale::Croatian,        QLocale::Croatia,        1050},
    {QLocale::Slovenian,       QLocale::Slovenia,       1060},
    {QLocale::Lithuanian,      QLocale::Lithuania,      1063},
    {QLocale::Latvian,         QLocale::Latvia,         1062},
    {QLocale::Estonian,        QLocale::Estonia,        1061},
    {QLocale::Hebrew,          QLocale::Israel,         1037},
    {QLocale::Arabic,          QLocale::SaudiArabia,    1025},
    {QLocale::Hindi,           QLocale::India,          1081},
    {QLocale::Thai,            QLocale::Thailand,       1054},
    {QLocale::Vietnamese,      QLocale::Vietnam,        1066},
    {QLocale::Indonesian,      QLocale::Indonesia,      1057},
    {QLocale::Georgian,        QLocale::Georgia,        1079},
    {QLocale::Armenian,        QLocale::Armenia,        1067},
    {QLocale::Azerbaijani,     QLocale::Azerbaijan,     1068},
    {QLocale::Uzbek,           QLocale::Uzbekistan,     1091},
    {QLocale::Kyrgyz,          QLocale::Kyrgyzstan,     1088},
    {QLocale::Tajik,           QLocale::Tajikistan,     1064},
    {QLocale::Turkmen,         QLocale::Turkmenistan,   1090},
    {QLocale::Mongolian,       QLocale::Mongolia,       1104},
    {QLocale::Persian,         QLocale::Iran,           1065},
};
// clang-format on

constexpr int kFallbackLocaleId = 1033;

// Without a window no one sees a box or a page: a box goes to standard
// error as one line, a question gets No (the safe answer), no page opens.
class ConsoleDesktop : public Desktop {
public:
    // Opening a page needs a desktop, so the console refuses every address, even one IsWebAddress
    // accepts.
    bool OpenUrl(const QString&) override { return false; }
    void Information(QWidget*, const QString& caption, const QString& text) override { Print(caption, text); }
    bool YesNo(QWidget*, const QString& caption, const QString& text) override
    {
        // The question is still printed so a console user can see what was declined.
        Print(caption, text);
        return false;
    }
    void Error(QWidget*, const QString& caption, const QString& text) override { Print(caption, text); }
    // For example, German in Austria has its own row and gives 3079, while German in a territory
    // with no row falls back to 1031 from the first German row.
    int UserLocaleId() override { return LocaleIdOf(QLocale::system()); }
    QDateTime Now() override { return QDateTime::currentDateTime(); }
    void SleepMs(int ms) override
    {
        // Zero or negative waits return at once; a negative value cast to unsigned long would
        // become a huge sleep.
        if (ms > 0)
            QThread::msleep(static_cast<unsigned long>(ms));
    }

private:
    static void Print(const QString& caption, const QString& text)
    {
        // One line per box, caption and text joined by ": "; qPrintable converts each through the
        // local 8-bit encoding.
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    }
};

// Atomic because SetDesktop and CurrentDesktop may run on different threads. The pointer is not
// owned here, so the caller keeps an installed desktop alive for as long as it stays installed.
std::atomic<Desktop*> installed{nullptr};

} // namespace

bool IsWebAddress(const QString& url)
{
    // Blank or whitespace-only input is refused before parsing.
    if (url.trimmed().isEmpty())
        return false;
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    // The scheme is lowered, so "HTTPS" passes; a strictly valid address with the right scheme but
    // no host is still refused.
    return parsed.isValid() && (scheme == "http" || scheme == "https") && !parsed.host().isEmpty();
}

// Trace: French with Canada returns 3084 at its own row; French with a territory that has no row
// keeps 1036 from the first French row; a language with no rows at all gives kFallbackLocaleId.
int LocaleIdOf(const QLocale& locale)
{
    const QLocale::Language language = locale.language();
    const QLocale::Territory territory = locale.territory();
    int languageMain = 0;
    for (const LocaleRow& row : kLocaleRows) {
        if (row.language != language)
            continue;
        if (row.territory == territory)
            return row.id;
        // Only the first row seen for the language is kept, which is why each language's main row
        // must come first in the table.
        if (languageMain == 0)
            languageMain = row.id;
    }
    return languageMain != 0 ? languageMain : kFallbackLocaleId;
}

Desktop& CurrentDesktop()
{
    // An installed desktop always takes priority; SetDesktop(nullptr) brings the console back.
    Desktop* desktop = installed.load();
    if (desktop)
        return *desktop;
    // Created once on first use, with thread-safe static initialisation, and never deleted, so
    // references to it stay valid until the program exits.
    static ConsoleDesktop* console = new ConsoleDesktop;
    return *console;
}

// Takes no ownership; the stored pointer is returned as it is until it is replaced.
void SetDesktop(Desktop* desktop) { installed.store(desktop); }

} // namespace platform
