#pragma once
// File operations with the exact semantics the program relies on. Sizes are
// 64-bit; no call here follows a symbolic link into a folder.
#include <QString>
#include <QStringList>

namespace platform {

// Every regular file below dir, as absolute paths: each folder's files first
// (in byte order of their names), then its subfolders in the same order,
// depth first. Subfolders whose name begins with "." are not entered; names
// without a dot are files like any other. Links are not followed.
QStringList ListFilesRecursive(const QString& dir);

// The same walk, hidden folders included (what "arc a -r" stores).
QStringList ListAllFilesRecursive(const QString& dir);

// Size in bytes; -1 when the path does not exist.
qint64 FileSize(const QString& path);
bool FileExists(const QString& path);
bool DirExists(const QString& path);

// Copies a file, keeping its modification time. Never overwrites.
bool CopyFileKeepTime(const QString& from, const QString& to);
// Renames; fails when the target exists (never a silent overwrite).
bool RenameNoReplace(const QString& from, const QString& to);
// Rename, or across file systems copy + flush + rename into place without
// overwriting + delete the source. Fails when the target exists.
bool MoveFileNoReplace(const QString& from, const QString& to);
bool DeleteFile(const QString& path);
// Deletes a folder and all below it; symbolic links are removed, never followed.
bool DeleteTree(const QString& dir);
bool MakeDirs(const QString& dir);

// Text files: UTF-8 without byte-order mark, each line ended by CR LF.
bool WriteTextLines(const QString& path, const QStringList& lines);
bool AppendTextLine(const QString& path, const QString& line);
// Lines without their ends (CR LF or LF); false when the file cannot be read.
bool ReadTextLines(const QString& path, QStringList* lines);

} // namespace platform
