#pragma once
// The test a new archive passes before it may stand for the item: the
// archiver's own test, then the archive unpacked into a private folder must
// give exactly the regular files below the work folder (hidden folders
// included, as "a -r" stores them), by relative name and size.
#include <QString>

namespace shared {

// archive as the runs name it ("res/..."), folder absolute. The runs go
// through ExternalRun, so a stop request or a missing archiver ends the
// caller as any run does. The unpacked copy is removed again.
bool ArchiveHoldsFolder(const QString& archive, const QString& folder);

} // namespace shared
