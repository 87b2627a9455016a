#pragma once
// The window's own state and the helpers that read its small files.
#include <QString>

namespace app {

// The window's own state, the program's lifetime: the queue's length, the
// day numbers, the language-dependent texts, the update files and what the
// update check read.
struct AppState {
    int queueCount = 0; // the lines of the window's queue

    QString todayText;                                // today's day number
    QString postponedDateText = QStringLiteral("tt"); // "tt", or the day "Later" was answered
    QString readyText = QStringLiteral("Ready to start");
    QString noUpdateText;
    QString newVersionText;

    // Update server addresses (empty when no server is set).
    QString bannerImageUrl;
    QString bannerTextUrl;
    QString versionFileUrl;
    QString versionPingUrl;

    // Shipped files below the program's folder ("res/..."); some may be
    // replaced by a fetched copy (platform::FetchedPath).
    QString bannerImageFile;
    QString bannerTextFile;
    QString advertImageFile;
    QString versionFile;
    QString localVersionFile;
    QString versionPingFile;

    // Whole texts: every line ended by CR LF, the last one included.
    QString localVersion;
    QString remoteVersion;
    QString bannerLink;
};

AppState& State();

// Sets every language-dependent text, file name and server address above
// (and the shared status texts) for "eng" or "rus".
void SetLanguageTexts(const QString& language);

// The lines of a shipped text file ("res/...", or the copy fetched in its
// place: platform::FetchedPath) each ended by CR LF; throws when it cannot be
// read.
QString WholeText(const QString& relativePath);

// The megabytes of a byte count as the statistics show them: two decimals,
// the locale's decimal separator, no group separators.
QString MegabytesText(qint64 bytes);

} // namespace app
