/*
 * Size lookup and deletion for files named as the runs name them, resolved through FilePath.
 */
#include "trials/trialtables.h"

#include "platform/filesystem.h"
#include "run/externalrun.h"

namespace trials {

qint64 SizeOf(const QString& path) { return platform::FileSize(shared::FilePath(path)); }

void Remove(const QString& path) { platform::DeleteFile(shared::FilePath(path)); }

} // namespace trials
