#pragma once
// Helpers of the archiver tests: a small tree made by code, runs of the
// built res/arc in a program folder, tree comparison.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace arctest {

struct Result {
    int exitCode = -1;
    bool finished = false;
    QByteArray out, err;
};

// The built archiver beside the test program.
QString ArcPath();

// Runs res/arc with `args` in `cwd`; stdin is an open pipe that is never
// written, so a run that waited for input would hang and fail the test.
Result RunArc(const QStringList& args, const QString& cwd, const QByteArrayList& env = {});

// The fixture: text, random data, two identical files, an executable, a
// bitmap, a hidden folder, a dotless and an empty file, names with blanks and
// non-ASCII letters, and symbolic links to a file and a folder (stored as
// links, never followed).
void MakeTree(const QString& root);

// Regular files below root (hidden ones included, links left out), by
// relative name.
QMap<QString, QByteArray> ReadTree(const QString& root);

// Folders below root that hold nothing at all (hidden ones included, links
// left out), by relative name.
QStringList EmptyFolders(const QString& root);

QByteArray ReadFile(const QString& path);
void WriteFile(const QString& path, const QByteArray& data);
quint32 Crc32(const QByteArray& data);

// A program folder: res/ with the list files, and a work folder beside it.
struct Workspace {
    QTemporaryDir dir;
    QString program; // working folder of the runs
    QString work;    // the tree that is packed (absolute, with a blank and ü)
    Workspace();
    QString res(const QString& name) const { return program + "/res/" + name; }
    // Writes a list file (CR LF lines) under res/ and returns "res/NAME".
    QString List(const QString& name, const QStringList& masks) const;
};

// The data of an archive's first part (archive head 8 bytes, part head 32,
// its data length at 8); empty when the file is shorter than the heads.
QByteArray PartData(const QByteArray& archive);

// Files and folders of the workspace's res/ other than the list files:
// what a run left.
QStringList Leftovers(const Workspace& ws);

} // namespace arctest
