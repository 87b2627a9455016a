#include "worker/road.h"

#include "platform/filesystem.h"
#include "platform/programdir.h"
#include "platform/rararchive.h"
#include "shared/externalrun.h"
#include "shared/runtable.h"
#include "shared/seams.h"
#include "shared/state.h"

#include <array>
#include <stdexcept>
#include <string_view>

namespace worker {

using namespace shared;

namespace {

// Archives the 7-Zip program unpacks, tested in this order.
// clang-format off
constexpr std::array<const char*, 21> ArchiveExtensions = {
    ".7Z",  ".ZIP", ".RAR",  ".CAB", ".XZ", ".TXZ", ".LZMA", ".TAR", ".BZ2", ".BZIP2", ".TBZ2",
    ".TBZ", ".GZ",  ".GZIP", ".TGZ", ".TPZ", ".Z",  ".TAZ",  ".LZH", ".LHA", ".ARJ"};
// clang-format on

// Unpacking into the work folder: 7-Zip for the archive types above, our
// archiver for ".ARC" (no thread switch).
constexpr std::string_view SevenZipUnpack = "x {SevenZipThreadSwitch} {CurrentItemPath} -o{ExtractDir}";
constexpr std::string_view ArcUnpack = "x {CurrentItemPath} -dp{ExtractDir}";

void WriteList(const QString& path, const QStringList& lines)
{
    if (!platform::WriteTextLines(FilePath(path), lines))
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace

bool IsRarItem() { return AsciiUpper(ItemExt) == ".RAR" && platform::IsRarFile(CurrentItemPath); }

bool UnpackRarItem(const QString& dir)
{
    CheckStop();
    const platform::UnpackOutcome outcome =
        platform::UnpackRar(CurrentItemPath, FilePath(dir), [] { return StopRequested.load(); });
    if (outcome == platform::UnpackOutcome::Stopped)
        throw StopError{};
    return outcome == platform::UnpackOutcome::Done;
}

QString AsciiUpper(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c >= 'a' && c <= 'z')
            c = QChar(c.unicode() - 'a' + 'A');
    return out;
}

bool IsArchiveExtension(const QString& upperExt)
{
    for (const char* e : ArchiveExtensions)
        if (upperExt == QLatin1String(e))
            return true;
    return false;
}

qint64 GetDirSize(const QString& dir)
{
    qint64 total = 0;
    for (const QString& file : platform::ListFilesRecursive(FilePath(dir))) {
        const qint64 size = platform::FileSize(file);
        if (size > 0)
            total += size;
    }
    return total;
}

void CreateWorkFolder()
{
    const QString dir = FilePath(ExtractDir);
    // A folder of this name left by an earlier run must not mix its files
    // into this item.
    if (platform::DirExists(dir))
        platform::DeleteTree(dir);
    platform::MakeDirs(dir);
}

void ListFileSetup()
{
    MasterListFile = "res/" + TempBaseName + "_in.txt";
    ExeGroupListFile = "res/" + TempBaseName + "_exe_dll_in.txt";
    for (size_t i = 0; i < MethodTags.size(); ++i) {
        const QString tag = Text(MethodTags[i].tag);
        MethodListFile.at(i) = "res/" + TempBaseName + "_" + tag + "_in.txt";
    }
    for (size_t i = 0; i < MethodTags.size(); ++i)
        WriteList(MethodListFile.at(i), {});
    WriteList(MasterListFile, {AbsExtractDirMask});
}

bool ItemExtraction()
{
    shared::RunProgress().Step("Extract...");
    bool ok = true;
    if (!ItemIsFolder) {
        const QString ext = AsciiUpper(ItemExt);
        if (IsRarItem()) {
            ok = UnpackRarItem(ExtractDir);
            ElapsedTimeUpdate();
            SourceSize = GetDirSize(ExtractDir);
        } else if (IsArchiveExtension(ext)) {
            ExternalRun("res/7z", ExpandArgs(SevenZipUnpack));
            ok = LastRunStatus() == 0;
            ElapsedTimeUpdate();
            SourceSize = GetDirSize(ExtractDir);
        } else if (ext == ".ARC") {
            ExternalRun(ArcExe, ExpandArgs(ArcUnpack));
            ok = LastRunStatus() == 0;
            SourceSize = GetDirSize(ExtractDir);
        } else {
            ok = platform::CopyFileKeepTime(CurrentItemPath, FilePath(ExtractDir + "/" + ItemFileName));
            Pause(200);
            ElapsedTimeUpdate();
        }
    }
    ElapsedTimeUpdate();
    return ok;
}

void MethodPrefixSetup()
{
    const bool large = SourceSize >= 100000000;
    const bool srep = shared::RunOptions().On(shared::Switch::Srep);
    const bool precomp = shared::RunOptions().On(shared::Switch::Precomp);
    const bool intense = shared::RunOptions().On(shared::Switch::PrecompIntense);
    const QString dict = RepDictMb + "mb";

    RepPrefix = "-m=rep:" + dict;
    RepL8192Prefix = "-m=rep:l8192:" + dict;
    if (large) {
        RepPrefix += "+tempfile";
        RepL8192Prefix += "+tempfile";
    }
    if (large && srep) {
        RepPrefix = "-m=srep393a+tempfile";
        RepL8192Prefix = "-m=srep393a:l8192+tempfile";
    }
    RepTail = "rep:" + dict;
    if (large)
        RepTail = "tempfile+rep:" + dict;
    if (large && srep)
        RepTail = "tempfile+srep393a";
    PrecompRepPrefix = "rep:" + dict;
    if (large && srep)
        PrecompRepPrefix = "srep393a";
    if (precomp && !intense) {
        RepPrefix += "+precomp047:cn";
        RepL8192Prefix += "+precomp047:cn";
    }
    if (intense) {
        RepPrefix += "+precomp047:cn:intense";
        RepL8192Prefix += "+precomp047:cn:intense";
    }
    if (precomp && !intense)
        PrecompRepPrefix = "-m=precomp047:cn+" + PrecompRepPrefix;
    else if (intense)
        PrecompRepPrefix = "-m=precomp047:cn:intense+" + PrecompRepPrefix;
    else
        PrecompRepPrefix = "-m=" + PrecompRepPrefix;
}

} // namespace worker
