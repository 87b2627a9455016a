#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

// What the unpacking of archives that go through libarchive (RAR, tar)
// shares: how a member's name is shown, and how its folder is reached.
namespace platform {

// A name from an archive as a message or a line shows it: on one line, C0
// and C1 control characters as '?'.
QString ShownMemberName(const QByteArray& name);

// Opens (making it when missing) the folder parts[0]/.../parts[count-1]
// below the open folder root without following a link; -1 on failure.
int OpenFolderBelow(int root, const QList<QByteArray>& parts, qsizetype count);

} // namespace platform
