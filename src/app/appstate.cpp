/*
 * Keeps the one AppState of the program and fills it, together with the shared status texts in
 * shared::Words(), from the language tables. The texts, file names and server addresses are all
 * set by SetLanguageTexts, so they are only valid once it has run for a language. WholeText and
 * MegabytesText are stateless helpers that turn a shipped file or a byte count into the strings
 * the window shows.
 */
#include "app/appstate.h"

#include "app/pages.h"
#include "app/texts.h"
#include "platform/filesystem.h"
#include "platform/programdir.h"
#include "shared/state.h"

#include <QLocale>

#include <iterator>

#include <stdexcept>

namespace app {

AppState& State()
{
    // A function-local static: built on the first call, which C++ makes thread-safe, and kept for
    // the rest of the program, so every caller shares this one instance.
    static AppState state;
    return state;
}

namespace {

QString ServerUrl(const QString& name)
{
    const QString host = UpdateServerHost();
    if (host.isEmpty())
        return {};
    return QStringLiteral("http://%1/%2/%3").arg(host, QLatin1String(UpdateServerFolder), name);
}

} // namespace

void SetLanguageTexts(const QString& language)
{
    auto text = [&](const char* name) { return LanguageText(name, language); };
    shared::Words().runningText = text("RunningText");
    shared::Words().doneText = text("DoneText");
    shared::Words().finishedText = text("FinishedText");
    shared::Words().savedSpaceText = text("SavedSpaceText");
    shared::Words().startCaption = text("StartCaption");
    shared::Words().failedText = text("FailedText");
    // In the order of shared::ItemFailure, after None.
    static constexpr const char* Failures[] = {
        "Failure.NotUnpacked", "Failure.Encrypted",     "Failure.NoFiles",    "Failure.LinkOrSpecial",
        "Failure.Unreadable",  "Failure.FolderRefuses", "Failure.TestFailed", "Failure.NotPlaced"};
    // Ties the table's length to the enum: one name for each failure except None, which is slot 0
    // and keeps its text.
    static_assert(std::size(Failures) == shared::ItemFailureCount - 1);
    // Name i goes to slot i + 1, so the table must follow the enum's order; at() throws if
    // failureTexts is shorter than ItemFailureCount.
    for (size_t i = 0; i < std::size(Failures); ++i)
        shared::Words().failureTexts.at(i + 1) = text(Failures[i]);
    shared::Words().nameTakenText = text("NameTakenText");
    shared::Words().nameTooLongText = text("NameTooLongText");
    shared::Words().someFailedText = text("SomeFailedText");
    State().readyText = text("ReadyText");
    State().noUpdateText = text("NoUpdateText");
    State().newVersionText = text("NewVersionText");

    State().bannerImageFile = text("BannerImageFile");
    State().bannerTextFile = text("BannerTextFile");
    State().advertImageFile = text("AdvertImageFile");
    State().versionFile = text("VersionFile");
    State().localVersionFile = text("LocalVersionFile");
    State().versionPingFile = text("VersionPingFile");

    // Each address is built from the language's file name, so switching language also switches
    // which server files are fetched.
    State().bannerImageUrl = ServerUrl(text("BannerImageName"));
    State().bannerTextUrl = ServerUrl(text("BannerTextName"));
    State().versionFileUrl = ServerUrl(text("VersionFileName"));
    State().versionPingUrl = ServerUrl(text("VersionPingName"));
}

namespace {

// The relative path serves only the error message; the read itself uses the resolved path. Lines
// "a" and "b" come back as "a\r\nb\r\n", with the last line ended too, and a file with no lines
// gives an empty string.
QString WholeTextAt(const QString& path, const QString& relativePath)
{
    QStringList lines;
    if (!platform::ReadTextLines(path, &lines))
        throw std::runtime_error(("Unable to read file \"" + relativePath + "\"").toStdString());
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

} // namespace

QString WholeText(const QString& relativePath)
{
    return WholeTextAt(platform::FetchedPath(relativePath), relativePath);
}

QString MegabytesText(qint64 bytes)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Divides by 1048576 and keeps two decimals: 1572864 bytes gives "1.50", or "1,50" under a
    // comma locale; OmitGroupSeparator keeps 2097152000 bytes as "2000.00" rather than "2,000.00".
    return locale.toString(double(bytes) / 1048576.0, 'f', 2);
}

} // namespace app
