#pragma once
// Unpacking a plain tar (the layer under a .tar.gz, .tar.xz ...) through
// libarchive, so that its files can be packed by kind.
#include "platform/rararchive.h"

#include <QString>

#include <functional>

namespace platform {

// Unpacks every member of the tar at path below dir, which must exist and
// not be a link: files with their modes and times, folders (empty ones too)
// with theirs. The whole tar is read through once before anything is
// written; Failed, with nothing written and why naming the first member the
// work folder cannot keep ("it holds a link (NAME)"), when it holds a
// symbolic link, a hard link, a device, a FIFO or a socket, or a name that
// is absolute, climbs with "..", or holds a control character. Failed also
// for a damaged tar and for a member that cannot be written (one that exists
// already: nothing is overwritten); what was made is then removed again.
// Every folder is opened without following a link and every file created
// exclusively. Stopped when stop() returned true (asked between blocks of
// data), after removing what was made.
UnpackOutcome UnpackTar(const QString& path, const QString& dir, const std::function<bool()>& stop,
                        QString* why = nullptr);

} // namespace platform
