#pragma once
// Small real inputs for the end-to-end tests, made by code: a folder of text
// files, a bitmap, a small executable-named file and a subfolder, and a zip
// of it made by 7-Zip.
#include <QByteArray>
#include <QMap>
#include <QString>

namespace testworker {

// Writes the sample files below dir; returns name -> bytes.
QMap<QString, QByteArray> WriteSampleFiles(const QString& dir);
// Every regular file below dir (hidden folders included), name -> bytes.
QMap<QString, QByteArray> ReadTree(const QString& dir);
// Packs every file of dir into a stored (uncompressed) zip with res/7z of the
// built program; true on success.
bool MakeStoredZip(const QString& dir, const QString& zipPath);
// Runs the built res/arc with args in folder; returns its exit status.
int RunArc(const QStringList& args, const QString& folder);

} // namespace testworker
