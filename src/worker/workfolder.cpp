#include "worker/road.h"

#include "platform/capture.h"
#include "platform/filesystem.h"
#include "platform/programdir.h"
#include "platform/rararchive.h"
#include "platform/tararchive.h"
#include "run/externalrun.h"
#include "run/runtable.h"
#include "shared/seams.h"
#include "shared/state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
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

// One compressed stream, which 7-Zip takes off as one layer: the file under
// it may be a tar.
// clang-format off
constexpr std::array<const char*, 13> OneLayerExtensions = {
    ".XZ", ".TXZ", ".LZMA", ".BZ2", ".BZIP2", ".TBZ2", ".TBZ", ".GZ", ".GZIP", ".TGZ", ".TPZ", ".Z", ".TAZ"};
// clang-format on

// Compressed files Debian's 7-Zip does not read, unpacked by its zstd
// program: ".TZST" holds a tar, ".ZST" the file of its name without it.
constexpr std::array<const char*, 2> ZstdExtensions = {".TZST", ".ZST"};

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

namespace {

template <size_t N>
bool InList(const std::array<const char*, N>& list, const QString& upperExt)
{
    return std::any_of(list.begin(), list.end(), [&](const char* e) { return upperExt == QLatin1String(e); });
}

bool IsZstdExtension(const QString& upperExt) { return InList(ZstdExtensions, upperExt); }

// zstd -d into the work folder, under the name the layer stood for. The
// folder was just made and holds nothing: the output is a new file.
bool UnpackZstdItem()
{
    const QString zstd = QStandardPaths::findExecutable(QStringLiteral("zstd"));
    if (zstd.isEmpty()) {
        ThisItem().unpackError = QStringLiteral("the zstd program is not installed");
        return false;
    }
    const bool tar = AsciiUpper(ThisItem().itemExt) == QLatin1String(".TZST");
    // "...zst" leaves ".." as the name: that names no file of the folder.
    QString name = ThisItem().itemBaseName;
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("data");
    const QString out = ThisItem().extractDir + "/" + name + (tar ? ".tar" : "");
    ExternalRun(zstd, {"-d", "-q", "--no-progress", "-o", FilePath(out), "--", ThisItem().currentItemPath});
    return LastRunStatus() == 0;
}

// 7-Zip makes an absolute link of a zip or 7z below its output folder
// instead ("/usr/x" becomes "OUT/usr/x"), and refuses one with ".." in it
// (it fails then). A link so changed would not be the input's: the item
// fails, naming it. False when there is one; its name in *name.
bool SevenZipKeptLinks(QString* name)
{
    const QString dir = FilePath(ThisItem().absExtractDir);
    QList<QByteArray> prefixes = {QFile::encodeName(dir) + '/'};
    const QString real = QFileInfo(dir).canonicalFilePath();
    if (!real.isEmpty() && real != dir)
        prefixes << QFile::encodeName(real) + '/';
    for (const platform::FoundLink& link : platform::ListAllLinksRecursive(dir))
        for (const QByteArray& prefix : prefixes)
            if (link.target.startsWith(prefix)) {
                *name = link.name;
                return false;
            }
    return true;
}

// After the outer layer came off: a work folder that holds one tar holds its
// files instead, when the work folder can keep every one of them; else the
// tar stays one file and the line says why.
void UnpackInnerTar()
{
    const QString dir = FilePath(ThisItem().extractDir);
    const QStringList entries =
        QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (entries.size() != 1 || !entries.first().endsWith(QLatin1String(".tar"), Qt::CaseInsensitive))
        return;
    const QString tar = dir + "/" + entries.first();
    const QFileInfo info(tar);
    if (info.isSymLink() || !info.isFile())
        return;
    CheckStop();
    QString why;
    const platform::UnpackOutcome outcome = platform::UnpackTar(
        tar, dir, [] { return Session().stopRequested.load(); }, &why);
    if (outcome == platform::UnpackOutcome::Stopped)
        throw StopError{};
    if (outcome == platform::UnpackOutcome::Done) {
        platform::DeleteFile(tar);
        return;
    }
    ThisItem().tarNote = "the tar is kept whole: " + why;
    ShowItemLine(ThisItem().itemLine + " - " + ThisItem().tarNote);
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

bool IsRarItem()
{
    return AsciiUpper(ThisItem().itemExt) == ".RAR" && platform::IsRarFile(ThisItem().currentItemPath);
}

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
    const bool locked =
        failed && (error == QLatin1String("encrypted archive") || error.startsWith(lockedMember));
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
            if (QString changed; ok && !SevenZipKeptLinks(&changed)) {
                ok = false;
                ThisItem().unpackError = "7-Zip does not keep the absolute link " + changed;
            }
            if (ok && InList(OneLayerExtensions, ext))
                UnpackInnerTar();
            ElapsedTimeUpdate();
            ThisItem().sourceSize = GetDirSize(ThisItem().extractDir);
        } else if (IsZstdExtension(ext)) {
            ok = UnpackZstdItem();
            if (ok)
                UnpackInnerTar();
            ElapsedTimeUpdate();
            ThisItem().sourceSize = GetDirSize(ThisItem().extractDir);
        } else if (ext == ".ARC") {
            ExternalRun(ThisItem().arcExe, ExpandArgs(ArcUnpack));
            ok = LastRunStatus() == 0;
            ThisItem().sourceSize = GetDirSize(ThisItem().extractDir);
        } else {
            ok = platform::CopyFileKeepTime(ThisItem().currentItemPath,
                                            FilePath(ThisItem().extractDir + "/" + ThisItem().itemFileName));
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
