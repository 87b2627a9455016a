#pragma once
// The window's own globals: the day numbers, the language-dependent texts,
// the update files and what the update check read.
#include <QString>

namespace app {

extern QString TodayText;         // today's day number
extern QString PostponedDateText; // "tt", or the day "Later" was answered
extern QString ReadyText;
extern QString NoUpdateText;
extern QString NewVersionText;

// Update server addresses (empty when no server is set).
extern QString BannerImageUrl;
extern QString BannerTextUrl;
extern QString VersionFileUrl;
extern QString VersionPingUrl;

// Files below the program's folder ("res/...").
extern QString BannerImageFile;
extern QString BannerTextFile;
extern QString AdvertImageFile;
extern QString VersionFile;
extern QString LocalVersionFile;
extern QString VersionPingFile;

// Whole texts: every line ended by CR LF, the last one included.
extern QString LocalVersion;
extern QString RemoteVersion;
extern QString BannerLink;

// Sets every language-dependent text, file name and server address above
// (and the shared status texts) for "eng" or "rus".
void SetLanguageTexts(const QString& language);

// The lines of a text file each ended by CR LF; throws when it cannot be read.
QString WholeText(const QString& relativePath);

// One decimal 64-bit number at the start of a small state file; throws on a
// file that cannot be read or does not start with a number.
qint64 ReadNumberFile(const QString& relativePath);

// The megabytes of a byte count as the statistics show them: two decimals,
// the locale's decimal separator, no group separators.
QString MegabytesText(qint64 bytes);

} // namespace app
