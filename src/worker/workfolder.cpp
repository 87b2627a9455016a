#include "worker/road.h"

#include "platform/capture.h"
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

void Fail(ItemFailure failure, const QString& name = {})
{
    ThisItem().failure = failure;
    ThisItem().failureName = name;
}

void WriteList(const QString& path, const QStringList& lines)
{
    if (!platform::WriteTextLines(FilePath(path), lines))
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace

bool SevenZipSaysEncrypted()
{
    // Its listing, errors included, with an empty password, so that 7-Zip
    // asks none.
    QByteArray output;
    platform::CurrentCapturer().Run("res/7z", {"l", "-slt", "-p", "-bse1", "--", ThisItem().currentItemPath},
                                    &output);
    CheckStop();
    return output.contains("\nEncrypted = +") || output.contains("Cannot open encrypted archive");
}

bool IsRarItem() { return AsciiUpper(ThisItem().itemExt) == ".RAR" && platform::IsRarFile(ThisItem().currentItemPath); }

bool UnpackRarItem(const QString& dir, bool* encrypted)
{
    CheckStop();
    QString error;
    const platform::UnpackOutcome outcome = platform::UnpackRar(
        ThisItem().currentItemPath, FilePath(dir), [] { return Session().stopRequested.load(); }, &error);
    if (outcome == platform::UnpackOutcome::Stopped)
        throw StopError{};
    // A member locked by a password makes the archive one, and the reason
    // names that member ("encrypted archive: member b.txt").
    const QLatin1String lockedMember("encrypted member ");
    const bool failed = outcome == platform::UnpackOutcome::Failed;
    const bool locked = failed && (error == QLatin1String("encrypted archive") || error.startsWith(lockedMember));
    if (encrypted)
        *encrypted = locked;
    if (outcome == platform::UnpackOutcome::Done || error == QLatin1String("encrypted archive"))
        ThisItem().unpackError.clear();
    else
        ThisItem().unpackError = locked ? error.mid(int(QLatin1String("encrypted ").size())) : error;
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
    const QString dir = FilePath(ThisItem().extractDir);
    // A folder of this name left by an earlier run must not mix its files
    // into this item.
    if (platform::DirExists(dir))
        platform::DeleteTree(dir);
    platform::MakeDirs(dir);
}

void ListFileSetup()
{
    ThisItem().masterListFile = "res/" + ThisItem().tempBaseName + "_in.txt";
    ThisItem().exeGroupListFile = "res/" + ThisItem().tempBaseName + "_exe_dll_in.txt";
    for (size_t i = 0; i < MethodTags.size(); ++i) {
        const QString tag = Text(MethodTags[i].tag);
        ThisItem().methodListFile.at(i) = "res/" + ThisItem().tempBaseName + "_" + tag + "_in.txt";
    }
    for (size_t i = 0; i < MethodTags.size(); ++i)
        WriteList(ThisItem().methodListFile.at(i), {});
    WriteList(ThisItem().masterListFile, {ThisItem().absExtractDirMask});
}

bool ItemExtraction()
{
    shared::RunProgress().Step("Extract...");
    bool ok = true;
    bool encrypted = false;
    if (!ThisItem().itemIsFolder && platform::FileExists(ThisItem().currentItemPath) &&
        !platform::CanReadFile(ThisItem().currentItemPath)) {
        // Nothing can unpack or copy it.
        ok = false;
        Fail(ItemFailure::Unreadable, ThisItem().itemFileName);
    } else if (!ThisItem().itemIsFolder) {
        const QString ext = AsciiUpper(ThisItem().itemExt);
        if (IsRarItem()) {
            ok = UnpackRarItem(ThisItem().extractDir, &encrypted);
            ElapsedTimeUpdate();
            ThisItem().sourceSize = GetDirSize(ThisItem().extractDir);
        } else if (IsArchiveExtension(ext)) {
            ExternalRun("res/7z", ExpandArgs(SevenZipUnpack));
            ok = LastRunStatus() == 0;
            encrypted = !ok && SevenZipSaysEncrypted();
            ElapsedTimeUpdate();
            ThisItem().sourceSize = GetDirSize(ThisItem().extractDir);
        } else if (ext == ".ARC") {
            ExternalRun(ThisItem().arcExe, ExpandArgs(ArcUnpack));
            ok = LastRunStatus() == 0;
            ThisItem().sourceSize = GetDirSize(ThisItem().extractDir);
        } else {
            ok = platform::CopyFileKeepTime(ThisItem().currentItemPath, FilePath(ThisItem().extractDir + "/" + ThisItem().itemFileName));
            Pause(200);
            ElapsedTimeUpdate();
        }
    }
    ElapsedTimeUpdate();
    if (!ok && ThisItem().failure == ItemFailure::None)
        Fail(encrypted ? ItemFailure::Encrypted : ItemFailure::NotUnpacked, ThisItem().unpackError);
    return ok;
}

void CheckWorkFolderFiles()
{
    const QString dir = FilePath(ThisItem().absExtractDir);
    bool unreadable = false;
    const QString odd = platform::FirstUnpackableEntry(dir, &unreadable);
    if (!odd.isEmpty())
        Fail(unreadable ? ItemFailure::Unreadable : ItemFailure::LinkOrSpecial, odd);
    else if (platform::ListAllFilesRecursive(dir).isEmpty())
        Fail(ItemFailure::NoFiles);
}

void MethodPrefixSetup()
{
    const bool large = ThisItem().sourceSize >= 100000000;
    const bool srep = shared::RunOptions().On(shared::Switch::Srep);
    const bool precomp = shared::RunOptions().On(shared::Switch::Precomp);
    const bool intense = shared::RunOptions().On(shared::Switch::PrecompIntense);
    const QString dict = Words().repDictMb + "mb";

    ThisItem().repPrefix = "-m=rep:" + dict;
    ThisItem().repL8192Prefix = "-m=rep:l8192:" + dict;
    if (large) {
        ThisItem().repPrefix += "+tempfile";
        ThisItem().repL8192Prefix += "+tempfile";
    }
    if (large && srep) {
        ThisItem().repPrefix = "-m=srep393a+tempfile";
        ThisItem().repL8192Prefix = "-m=srep393a:l8192+tempfile";
    }
    ThisItem().repTail = "rep:" + dict;
    if (large)
        ThisItem().repTail = "tempfile+rep:" + dict;
    if (large && srep)
        ThisItem().repTail = "tempfile+srep393a";
    ThisItem().precompRepPrefix = "rep:" + dict;
    if (large && srep)
        ThisItem().precompRepPrefix = "srep393a";
    if (precomp && !intense) {
        ThisItem().repPrefix += "+precomp047:cn";
        ThisItem().repL8192Prefix += "+precomp047:cn";
    }
    if (intense) {
        ThisItem().repPrefix += "+precomp047:cn:intense";
        ThisItem().repL8192Prefix += "+precomp047:cn:intense";
    }
    if (precomp && !intense)
        ThisItem().precompRepPrefix = "-m=precomp047:cn+" + ThisItem().precompRepPrefix;
    else if (intense)
        ThisItem().precompRepPrefix = "-m=precomp047:cn:intense+" + ThisItem().precompRepPrefix;
    else
        ThisItem().precompRepPrefix = "-m=" + ThisItem().precompRepPrefix;
}

} // namespace worker
