#include "shared/verify.h"

#include "platform/filesystem.h"
#include "shared/externalrun.h"
#include "shared/state.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace shared {
namespace {

// Relative name and size of every regular file below dir, in walk order.
std::vector<std::pair<QString, qint64>> NamesAndSizes(const QString& dir)
{
    std::vector<std::pair<QString, qint64>> out;
    const QDir base(dir);
    for (const QString& path : platform::ListAllFilesRecursive(dir))
        out.emplace_back(base.relativeFilePath(path), platform::FileSize(path));
    return out;
}

} // namespace

bool ArchiveHoldsFolder(const QString& archive, const QString& folder)
{
    const QString file = FilePath(archive);
    if (platform::FileSize(file) <= 0 || !platform::DirExists(folder))
        return false;
    if (!ExternalRun(ArcExe, {"t", archive}) || LastRunStatus() != 0)
        return false;

    // Unpack beside the archive, in a folder of its own that nothing else uses.
    QTemporaryDir check(QFileInfo(file).absolutePath() + "/.check-XXXXXX");
    if (!check.isValid())
        return false;
    check.setAutoRemove(false);
    struct Cleanup {
        QString dir;
        ~Cleanup() { platform::DeleteTree(dir); }  // never follows links the archive made
    } cleanup{check.path()};
    return ExternalRun(ArcExe, {"x", archive, "-dp" + cleanup.dir}) && LastRunStatus() == 0 &&
           NamesAndSizes(cleanup.dir) == NamesAndSizes(folder);
}

} // namespace shared
