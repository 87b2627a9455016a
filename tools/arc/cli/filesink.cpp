/*
 * Cuts one block's unpacked bytes into its files in list order, keeping the current file's index,
 * the bytes it has had and their running CRC-32 as shared state. Start opens the next file and
 * closes zero-length ones on the spot. Feed and Known advance through the current file, and
 * reaching its size calls Close and then Start again. Open refuses bad or clashing names and, for
 * x, creates an unnamed or hidden temporary file in the target folder. Close checks the CRC, sets
 * mode and times and lets Place give the name, while Finish and Abort drop whatever is still open.
 */
#include "filesink.h"

#include "cli.h"
#include "safefs.h"

#include "../common/tempdir.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace arc {

FileSink::FileSink(const BlockEntry& b, int root, bool write, const std::set<std::string>& clashes,
                   int* errors)
    : b_(b), root_(root), write_(write), clashes_(clashes), errors_(errors)
{
}

void FileSink::Start()
{
    // Zero-size files never get bytes from Feed, so each is opened and closed here at once, which
    // checks its CRC against 0 and, under x, creates it empty.
    while (idx_ < b_.files.size() && b_.files[idx_].size == 0) {
        Open();
        Close();
    }
    if (idx_ < b_.files.size())
        Open();
}

void FileSink::Feed(const Bytes& data)
{
    size_t off = 0;
    while (off < data.size()) {
        if (idx_ >= b_.files.size())
            throw RunError("damaged block: more data than its files");
        const FileEntry& f = b_.files[idx_];
        // Takes at most what the current file still lacks; e.g. a 10-byte file with 7 done and 100
        // bytes left in data takes 3, and the other 97 go to the following files on later rounds.
        size_t take = size_t(std::min<uint64_t>(f.size - done_, data.size() - off));
        crc_ = Crc32(data.data() + off, take, crc_);
        // fd_ is invalid under t, for a refused name, or after a failed write, yet the CRC is
        // still counted so the check in Close runs.
        if (fd_.Valid()) {
            try {
                WriteAll(fd_.Get(), data.data() + off, take, f.name);
            } catch (const RunError& e) {
                Report(e.what());
                // The failed file is dropped but the loop keeps consuming its bytes, so the later
                // files of the block stay aligned.
                Abort();
            }
        }
        done_ += take;
        off += take;
        if (done_ == f.size) {
            Close();
            Start(); // the next file that holds data, past empty ones
        }
    }
}

void FileSink::Known(const std::vector<ChunkPiece>& pieces)
{
    for (const ChunkPiece& piece : pieces) {
        assert(!write_); // x writes the files: it unpacks every chunk
        // Pieces were cut at file ends, so one that runs past the current file's remaining size
        // means the block is damaged.
        if (idx_ >= b_.files.size() || piece.size > b_.files[idx_].size - done_)
            throw RunError("damaged block: more data than its files");
        // Joins the piece's CRC onto the running one from its length alone, without the bytes.
        crc_ = Crc32Combine(crc_, piece.crc, piece.size);
        done_ += piece.size;
        if (done_ == b_.files[idx_].size) {
            Close();
            Start(); // the next file that holds data, past empty ones
        }
    }
}

void FileSink::Finish()
{
    // Every file not reached is reported, and idx_ is moved to the end so a later Feed reports the
    // damage instead of writing.
    if (idx_ < b_.files.size()) {
        for (size_t i = idx_; i < b_.files.size(); ++i)
            Report(Shown(b_.files[i].name) + ": not unpacked (damaged data)");
        Abort();
        idx_ = b_.files.size();
    }
}

void FileSink::Report(const std::string& what)
{
    std::fprintf(stderr, "arc: %s\n", what.c_str());
    ++*errors_;
}

void FileSink::Open()
{
    const FileEntry& f = b_.files[idx_];
    // done_ and crc_ restart for each file; a refused file still passes through Feed so its bytes
    // are skipped and checked.
    done_ = 0;
    crc_ = 0;
    // t refuses exactly what x refuses.
    std::string why = NameProblem(f.name);
    if (why.empty() && clashes_.count(f.name))
        why = "the name is also the folder of another entry";
    refused_ = !why.empty();
    if (refused_) {
        Report("refusing to write " + Shown(f.name) + ": " + why);
        return;
    }
    if (!write_)
        return;
    // leaf_ receives the last component, named later inside dir_.
    dir_ = OpenParent(root_, f.name, &leaf_);
    if (!dir_.Valid()) {
        Report("cannot create the folder of " + Shown(f.name) + ": " + std::strerror(errno));
        return;
    }
    // O_TMPFILE is tried first; when it is not used or fails, the fallback is a uniquely named
    // file with kPartPrefix.
    unnamed_ = UnnamedFilesWork();
    if (unnamed_)
        fd_.Reset(openat(dir_.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!fd_.Valid()) {
        unnamed_ = false;
        fd_ = CreateUniqueAt(dir_.Get(), kPartPrefix, O_WRONLY, 0600, &temp_);
        // A run stopped by a signal removes the half-written file.
        if (fd_.Valid())
            SetUndoUnlinkAt(dir_.Get(), temp_);
    }
    if (!fd_.Valid()) {
        Report("cannot create " + Shown(f.name) + ": " + std::strerror(errno));
        dir_.Reset();
    }
    if (fd_.Valid() && std::getenv("ARC_STOP_WHILE_UNPACKING"))
        raise(SIGSTOP); // lets the tests stop a run half-way
}

void FileSink::Close()
{
    const FileEntry& f = b_.files[idx_];
    // A refused file is never counted good, even when its CRC matches.
    bool ok = crc_ == f.crc && !refused_;
    if (crc_ != f.crc)
        Report(Shown(f.name) + ": checksum mismatch (damaged data)");
    if (fd_.Valid()) {
        if (ok) {
            fchmod(fd_.Get(), mode_t(f.mode & 0777));
            timespec times[2];
            // Access time becomes now; modification time comes from the stored nanoseconds.
            times[0].tv_sec = time(nullptr);
            times[0].tv_nsec = 0;
            times[1] = StoredTime(f.mtimeNs);
            futimens(fd_.Get(), times);
        }
        // An unnamed file is named through a second descriptor, so that
        // closing the first still reports a write that did not reach
        // the disk.
        UniqueFd keep(unnamed_ ? fcntl(fd_.Get(), F_DUPFD_CLOEXEC, 0) : -1);
        struct stat written;
        // The device and inode are taken before closing, so Place and RemoveTemp can check that
        // the temporary name still holds this file.
        const bool known = fstat(fd_.Get(), &written) == 0;
        if (!fd_.Close() && ok) {
            Report("cannot write " + Shown(f.name) + ": " + std::strerror(errno));
            ok = false;
        }
        // Without that identity, or for an unnamed file without the second descriptor, there is
        // nothing to name.
        if (ok && (!known || (unnamed_ && !keep.Valid()))) {
            Report("cannot create " + Shown(f.name) + ": " + std::strerror(errno));
            ok = false;
        }
        // Nothing that stood at the name before this run is replaced: a
        // file the user has there stays, and the run reports the clash.
        // A name stored again in a later part (a newer copy added by -u)
        // replaces what this run wrote for it.
        const bool again = WrittenThisRun().count(f.name) != 0;
        if (ok)
            ok = Place(f, keep.Get(), written, again);
        // A named temporary that failed is removed only while its name still holds this file.
        if (!ok && !unnamed_ && known)
            RemoveTemp(written);
        if (ok)
            WrittenThisRun().insert(f.name);
        ClearUndo();
        dir_.Reset();
    } else if (write_) {
        // Under x, a file that never got a descriptor failed to open, so it is not counted good.
        ok = false;
    }
    if (ok)
        ++good_;
    ++idx_;
}

bool FileSink::Place(const FileEntry& f, int keep, const struct stat& written, bool again)
{
    std::string from = unnamed_ ? std::string() : temp_;
    if (unnamed_) {
        // When this fails, the errno it leaves decides the report at the end.
        if (!again && LinkUnnamed(keep, dir_.Get(), leaf_.c_str()))
            return true;
        if (again) {
            // A newer copy: named beside the old one first, then renamed
            // over it.
            from.clear();
            // Up to 100 random side names are tried; only EEXIST moves on to another name, and any
            // other error stops the search.
            for (int attempt = 0; attempt < 100 && from.empty(); ++attempt) {
                std::string name = kPartPrefix + RandomName(12);
                if (LinkUnnamed(keep, dir_.Get(), name.c_str()))
                    from = name;
                else if (errno != EEXIST)
                    break;
            }
            if (!from.empty())
                SetUndoUnlinkAt(dir_.Get(), from);
        }
    } else {
        struct stat there;
        // The temporary name must still be the file written, with the same device and inode,
        // before it is renamed.
        if (fstatat(dir_.Get(), temp_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
            there.st_dev != written.st_dev || there.st_ino != written.st_ino) {
            Report("cannot create " + Shown(f.name) + ": its temporary file was replaced");
            return false;
        }
    }
    bool done = !from.empty();
    // A name written earlier in this run is replaced with renameat; otherwise RenameNoReplaceAt
    // leaves any existing file in place.
    if (done && again)
        done = renameat(dir_.Get(), from.c_str(), dir_.Get(), leaf_.c_str()) == 0;
    else if (done)
        done = RenameNoReplaceAt(dir_.Get(), from.c_str(), dir_.Get(), leaf_.c_str());
    if (done)
        return true;
    const int err = errno;
    // The unnamed file's side name is removed on failure; a named temporary is left for Close to
    // remove.
    if (unnamed_ && !from.empty())
        unlinkat(dir_.Get(), from.c_str(), 0);
    if (err == EEXIST && !again)
        Report(Shown(f.name) + ": a file of that name exists; not overwritten");
    else
        Report("cannot create " + Shown(f.name) + ": " + std::strerror(err));
    return false;
}

void FileSink::RemoveTemp(const struct stat& written)
{
    struct stat there;
    if (fstatat(dir_.Get(), temp_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        there.st_dev == written.st_dev && there.st_ino == written.st_ino)
        unlinkat(dir_.Get(), temp_.c_str(), 0);
}

void FileSink::Abort()
{
    if (fd_.Valid()) {
        struct stat written;
        const bool known = fstat(fd_.Get(), &written) == 0;
        fd_.Reset();
        if (!unnamed_ && known)
            RemoveTemp(written);
        ClearUndo();
    }
    dir_.Reset();
}

} // namespace arc
