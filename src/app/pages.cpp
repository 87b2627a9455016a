/*
 * Holds a fixed table of named page addresses, each with an English and a Russian value, and the
 * rows of the other-products menu, which point into that table by setting name. PageUrlFor first
 * looks a name up in a process-wide override map that OverridePage fills or empties, then in the
 * table. It picks the Russian column only when the language is exactly "rus". PageUrl does the
 * same lookup with the current interface language from the shared words. The update server host is
 * a separate variable that starts from a built-in default, is read by UpdateServerHost and is
 * replaced by SetUpdateServerHost.
 */
#include "app/pages.h"

#include "shared/state.h"

#include <QHash>

#include <cstring>

namespace app {
namespace {

// clang-format off
constexpr PageSetting Pages[] = {
    // name                 English                                              Russian
    {"ProductPageUrl",      "https://zembrick.example.org/en/",                  "https://zembrick.example.org/ru/"},
    {"DonatePageUrl",       "https://zembrick.example.org/en/donate/",           "https://zembrick.example.org/ru/donate/"},
    {"AdvertPageUrl",       "https://zembrick.example.org/en/",                  "https://zembrick.example.org/ru/"},
    {"FreeArcArticleUrl",   "https://en.wikipedia.org/wiki/FreeArc",             "https://ru.wikipedia.org/wiki/FreeArc"},
    {"PrecompPageUrl",      "http://schnaader.info/precomp.php",                 "http://schnaader.info/precomp.php"},
    {"RazorThreadUrl",      "https://encode.su/forums/2-Data-Compression",       "https://encode.su/forums/2-Data-Compression"},
    {"KanziSourceUrl",      "https://github.com/flanglet/kanzi-cpp",             "https://github.com/flanglet/kanzi-cpp"},
    {"McmSourceUrl",        "https://github.com/mathieuchartier/mcm",            "https://github.com/mathieuchartier/mcm"},
    {"ZpaqPageUrl",         "http://mattmahoney.net/dc/zpaq.html",               "http://mattmahoney.net/dc/zpaq.html"},
    {"Lpaq8PageUrl",        "http://mattmahoney.net/dc/text.html",               "http://mattmahoney.net/dc/text.html"},
    {"Paq8pxSourceUrl",     "https://github.com/hxim/paq8px",                    "https://github.com/hxim/paq8px"},
    {"Fp8ThreadUrl",        "https://encode.su/forums/2-Data-Compression",       "https://encode.su/forums/2-Data-Compression"},
    {"PngPageUrl",          "https://zembrick.example.org/en/png/",              "https://zembrick.example.org/ru/png/"},
    {"JpegPageUrl",         "https://zembrick.example.org/en/jpeg/",             "https://zembrick.example.org/ru/jpeg/"},
    {"GifPageUrl",          "https://zembrick.example.org/en/gif/",              "https://zembrick.example.org/ru/gif/"},
    {"TiffPageUrl",         "https://zembrick.example.org/en/tiff/",             "https://zembrick.example.org/ru/tiff/"},
    {"BmpPageUrl",          "https://zembrick.example.org/en/bmp/",              "https://zembrick.example.org/ru/bmp/"},
    {"WebpPageUrl",         "https://zembrick.example.org/en/webp/",             "https://zembrick.example.org/ru/webp/"},
    {"SvgPageUrl",          "https://zembrick.example.org/en/svg/",              "https://zembrick.example.org/ru/svg/"},
    {"PdfPageUrl",          "https://zembrick.example.org/en/pdf/",              "https://zembrick.example.org/ru/pdf/"},
    {"DjvuPageUrl",         "https://zembrick.example.org/en/djvu/",             "https://zembrick.example.org/ru/djvu/"},
    {"EpubPageUrl",         "https://zembrick.example.org/en/epub/",             "https://zembrick.example.org/ru/epub/"},
    {"Fb2PageUrl",          "https://zembrick.example.org/en/fb2/",              "https://zembrick.example.org/ru/fb2/"},
    {"DocxPageUrl",         "https://zembrick.example.org/en/docx/",             "https://zembrick.example.org/ru/docx/"},
    {"XlsxPageUrl",         "https://zembrick.example.org/en/xlsx/",             "https://zembrick.example.org/ru/xlsx/"},
    {"PptxPageUrl",         "https://zembrick.example.org/en/pptx/",             "https://zembrick.example.org/ru/pptx/"},
    {"OdfPageUrl",          "https://zembrick.example.org/en/odf/",              "https://zembrick.example.org/ru/odf/"},
    {"Mp3PageUrl",          "https://zembrick.example.org/en/mp3/",              "https://zembrick.example.org/ru/mp3/"},
    {"VideoPageUrl",        "https://zembrick.example.org/en/video/",            "https://zembrick.example.org/ru/video/"},
    {"ExePageUrl",          "https://zembrick.example.org/en/exe/",              "https://zembrick.example.org/ru/exe/"},
    {"ApkPageUrl",          "https://zembrick.example.org/en/apk/",              "https://zembrick.example.org/ru/apk/"},
};

// Each menu row names its page by a setting name that must match a row of Pages; if no row or
// override matches, PageUrlFor returns an empty string for it.
constexpr OtherProduct Others[] = {
    {"MenuItem5",  "PNG Dovezuvur",   "PngPageUrl"},
    {"MenuItem6",  "JPEG Dovezuvur",  "JpegPageUrl"},
    {"MenuItem7",  "GIF Dovezuvur",   "GifPageUrl"},
    {"MenuItem8",  "TIFF Dovezuvur",  "TiffPageUrl"},
    {"MenuItem9",  "BMP Dovezuvur",   "BmpPageUrl"},
    {"MenuItem10", "WebP Dovezuvur",  "WebpPageUrl"},
    {"MenuItem11", "SVG Dovezuvur",   "SvgPageUrl"},
    {"MenuItem12", "PDF Dovezuvur",   "PdfPageUrl"},
    {"MenuItem13", "DjVu Dovezuvur",  "DjvuPageUrl"},
    {"MenuItem14", "EPUB Dovezuvur",  "EpubPageUrl"},
    {"MenuItem15", "FB2 Dovezuvur",   "Fb2PageUrl"},
    {"MenuItem16", "DOCX Dovezuvur",  "DocxPageUrl"},
    {"MenuItem17", "XLSX Dovezuvur",  "XlsxPageUrl"},
    {"MenuItem18", "PPTX Dovezuvur",  "PptxPageUrl"},
    {"MenuItem20", "ODF Dovezuvur",   "OdfPageUrl"},
    {"MenuItem21", "MP3 Dovezuvur",   "Mp3PageUrl"},
    {"MenuItem22", "Video Dovezuvur", "VideoPageUrl"},
    {"MenuItem23", "EXE Dovezuvur",   "ExePageUrl"},
    {"MenuItem24", "APK Dovezuvur",   "ApkPageUrl"},
};
// clang-format on

QHash<QString, QString>& Overrides()
{
    // This is a function-local static, so the map is built on first use and lives until exit; both
    // lookups and OverridePage share this one map.
    static QHash<QString, QString> overrides;
    return overrides;
}

// The update server: empty, so a build as shipped asks no server. Set a
// host ("updates.example.org" or "127.0.0.1:8080") to turn the check on.
constexpr const char* DefaultUpdateServerHost = "";
// The host is copied from the constant when the program loads, and SetUpdateServerHost changes
// only this copy, never the constant.
QString host = QString::fromLatin1(DefaultUpdateServerHost);

} // namespace

// These spans cover the static arrays, so they stay valid for the whole run.
std::span<const PageSetting> PageSettings() { return Pages; }
std::span<const OtherProduct> OtherProducts() { return Others; }

// For example, PageUrlFor("DonatePageUrl", "rus") with no override returns that row's Russian
// column, while "eng", an empty language or any other word returns its English column.
QString PageUrlFor(const char* name, const QString& language)
{
    // An override wins for every language, because the map is keyed by the name alone.
    auto it = Overrides().constFind(QString::fromLatin1(name));
    if (it != Overrides().constEnd())
        return *it;
    // The table is scanned linearly with strcmp, so name must be a null-terminated string, and the
    // first matching row wins.
    for (const PageSetting& page : Pages) {
        if (std::strcmp(page.name, name) == 0)
            return QString::fromUtf8(language == QLatin1String("rus") ? page.rus : page.eng);
    }
    // An unknown name yields an empty string.
    return {};
}

// The language is read again on each call, so a change of interface language affects every later
// lookup without any reload.
QString PageUrl(const char* name) { return PageUrlFor(name, shared::Words().uiLanguage); }

// Inserting replaces any earlier override for the same name; a null value removes the override, so
// the table row applies again.
void OverridePage(const char* name, const char* value)
{
    if (value)
        Overrides().insert(QString::fromLatin1(name), QString::fromUtf8(value));
    else
        Overrides().remove(QString::fromLatin1(name));
}

// This returns a copy, so a later SetUpdateServerHost does not change a host that a caller already
// holds.
QString UpdateServerHost() { return host; }
void SetUpdateServerHost(const QString& value) { host = value; }

} // namespace app
