#pragma once
// File operations with the exact semantics the program relies on. Sizes are
// 64-bit; no call here follows a symbolic link into a folder.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace platform {

// Every regular file below dir, as absolute paths: each folder's files first
// (in byte order of their names), then its subfolders in the same order,
// depth first. Subfolders whose name begins with "." are not entered; names
// without a dot are files like any other. Symbolic links are neither listed
// nor entered.
QStringList ListFilesRecursive(const QString& dir);

// The same walk, hidden folders included (what "arc a -r" stores).
QStringList ListAllFilesRecursive(const QString& dir);

// A symbolic link found below a folder: its path relative to that folder
// ("/" between folders) and the text it holds, as it is.
struct FoundLink {
    QString name;
    QByteArray target;
    bool operator==(const FoundLink&) const = default;
};

// Every symbolic link below dir, hidden folders included, each folder's
// links (by the bytes of their names) before its subfolders. A link is read,
// never followed: a link to a folder is listed, not entered.
QList<FoundLink> ListAllLinksRecursive(const QString& dir);

// Size in bytes; -1 when the path does not exist, 0 for a folder.
qint64 FileSize(const QString& path);
bool FileExists(const QString& path);
bool DirExists(const QString& path);

// Copies a file, keeping its modification time. Never overwrites.
bool CopyFileKeepTime(const QString& from, const QString& to);
// Renames; fails when the target exists (never a silent overwrite).
bool RenameNoReplace(const QString& from, const QString& to);
// Rename, or across file systems copy + flush + rename into place without
// overwriting + delete the source (regular files only). Fails when the
// target exists; false also when the source could not be removed after the
// copy was put in place.
bool MoveFileNoReplace(const QString& from, const QString& to);
// Creates an empty file; false when anything of that name exists already
// (a link too) or it cannot be made. Two callers never both succeed.
bool CreateNewFile(const QString& path);
// Whether a new file could be made at path now: one is made exclusively (no
// link followed) and removed again at once, so that nothing stays. Taken:
// something goes by the name already (a dangling link too); Refused: the
// folder does not let it be made (no permission, a read-only file system, no
// such folder, no room); TooLong: the name is longer than the file system
// allows.
enum class NewName { Free, Taken, Refused, TooLong };
NewName TryNewName(const QString& path);

// True when path (a link followed) is a regular file whose first byte can be
// read; a FIFO or a device is never opened for it.
bool CanReadFile(const QString& path);

// The first entry below dir, in the order of ListAllFilesRecursive (each
// folder's entries by the bytes of their names, hidden folders included),
// that an archive of files, folders and symbolic links cannot stand for: a
// FIFO, a device or a socket (*unreadable false), or a file or folder that
// cannot be opened and read (*unreadable true). Its path relative to dir,
// "/" between folders; empty when there is none. No link is followed (a
// link is kept as the link it is) and nothing but a regular file or a
// folder is opened.
QString FirstUnpackableEntry(const QString& dir, bool* unreadable);

// Removes a file or a link (never a folder).
bool DeleteFile(const QString& path);
// Deletes a folder and all below it; symbolic links are removed, never followed.
// Folders below that lack owner permissions are given them first. A link given
// as dir is removed itself. False when dir does not exist or something stays.
bool DeleteTree(const QString& dir);
// Creates dir and its missing parents; true when it exists afterwards.
bool MakeDirs(const QString& dir);

// Text files: UTF-8 without byte-order mark, each line ended by CR LF.
// WriteTextLines replaces the file as a whole (written aside, then renamed).
bool WriteTextLines(const QString& path, const QStringList& lines);
bool AppendTextLine(const QString& path, const QString& line);
// Lines without their ends (CR LF or LF), a leading byte-order mark dropped;
// false when the file cannot be read.
bool ReadTextLines(const QString& path, QStringList* lines);

} // namespace platform
