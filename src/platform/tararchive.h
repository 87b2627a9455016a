#pragma once
// Unpacking a plain tar (the layer under a .tar.gz, .tar.xz ...) through
// libarchive, so that its files can be packed by kind.
#include "platform/rararchive.h"

#include <QString>

#include <functional>

namespace platform {

// Unpacks every member of the tar at path below dir, which must exist and
// not be a link: files with their modes and times, folders (empty ones too)
// with theirs, hard links as second names of the file before them, and
// symbolic links as the links they are (the target kept as stored, absolute
// or leading out of dir too), with their times. The whole tar is read
// through once before anything is written; Failed, with nothing written and
// why naming the first member the work folder cannot keep ("it holds a
// special file (NAME)"), when it holds a device, a FIFO or a socket, a name
// that is absolute, climbs with "..", or holds a control character (or a
// hard link to such a name), or a link with an empty target. Failed also
// for a damaged tar and for a member that cannot be written (one that exists
// already: nothing is overwritten; a link that is also the folder of another
// member); what was made is then removed again. Symbolic links are made
// after every file and folder, so nothing is ever written through one;
// every folder is opened without following a link and every file created
// exclusively. Stopped when stop() returned true (asked between blocks of
// data), after removing what was made.
UnpackOutcome UnpackTar(const QString& path, const QString& dir, const std::function<bool()>& stop,
                        QString* why = nullptr);

} // namespace platform
