#pragma once
// Small real inputs for the end-to-end tests, made by code: a folder of text
// files, a bitmap, a small executable-named file and a subfolder, and a zip
// of it made by 7-Zip.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace testworker {

// Writes the sample files below dir; returns name -> bytes.
QMap<QString, QByteArray> WriteSampleFiles(const QString& dir);
// Every regular file below dir (hidden folders included), name -> bytes.
QMap<QString, QByteArray> ReadTree(const QString& dir);
// Every symbolic link below dir (hidden folders included, never entered),
// name -> the text it holds; and every folder below dir that holds nothing.
QMap<QString, QByteArray> ReadLinks(const QString& dir);
QStringList EmptyFolders(const QString& dir);
// Packs every file of dir into a stored (uncompressed) zip with res/7z of the
// built program; true on success.
bool MakeStoredZip(const QString& dir, const QString& zipPath);
// Runs the built res/arc with args in folder; returns its exit status.
int RunArc(const QStringList& args, const QString& folder);

// The finished forms of a queue line: optimized (its saved space), or
// unpacked only (the archive's size in megabytes).
bool IsOptimizedLine(const QString& line, const QString& path);
bool IsUnpackedLine(const QString& line, const QString& path, qint64 archiveBytes);
// Unpacks an arc archive with the built res/arc into outDir and reads the
// files back; empty when the archiver failed.
QMap<QString, QByteArray> UnpackArc(const QString& archive, const QString& outDir);
// The lines of res/size.txt and res/numbers.txt below a program folder.
QStringList StatisticsLines(const QString& programFolder);
// What an item left in res/ (names beginning with its temporary base).
QStringList ItemLeftovers(const QString& programFolder);

} // namespace testworker
