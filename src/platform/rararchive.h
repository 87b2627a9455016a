#pragma once
// Unpacking RAR archives (formats 2.x to 5, solid, multi-volume) through
// libarchive: Debian's 7-Zip has no RAR decoder.
#include <QString>
#include <QStringList>

#include <functional>

namespace platform {

// True when the file begins with the signature of a RAR 1.5-4.x archive
// ("Rar!" 1A 07 00) or of a RAR 5 archive ("Rar!" 1A 07 01 00).
bool IsRarFile(const QString& path);

// The files libarchive is to read as one archive: path alone, or, when its
// head marks it as the first volume of a set, path and the later volumes
// that exist in order ("NAME.part1.rar" -> "NAME.part2.rar" ..., with the
// same number of digits; "NAME.rar" -> "NAME.r00", "NAME.r01" ...).
QStringList RarVolumes(const QString& path);

enum class UnpackOutcome { Done, Failed, Stopped };

// Unpacks every member of the archive (and its later volumes) below dir,
// which must exist and not be a link: files, folders (empty ones too) and symbolic links, made
// as links and never followed. Failed, with error naming the member and why,
// for a damaged archive (a check sum included), an encrypted member (found
// before anything is written), a hard link or file copy, a special file, a
// name that would leave dir (absolute, "..") or one that exists already, and
// a link whose target could lead out of dir (absolute, or a ".." that climbs
// above dir or follows a name); nothing is ever overwritten and no link
// followed. Stopped when stop() returned true (asked between blocks of
// data). What was written stays; error, when given, receives the reason.
UnpackOutcome UnpackRar(const QString& path, const QString& dir, const std::function<bool()>& stop,
                        QString* error = nullptr);

} // namespace platform
