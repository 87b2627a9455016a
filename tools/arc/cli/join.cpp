// The command j: adds the parts of another archive after the last sound part
// of ARCHIVE. A part's bytes do not depend on where it stands (its blocks are
// placed from its own data), so joining the archive of a run that packed on
// its own gives the archive that run would have made by adding to ARCHIVE.
// That lets runs that add parts go side by side, each into an archive of its
// own, and be joined in their order afterwards.
#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace arc {

int CommandJoin(const CommandLine& cl)
{
    const std::string& name = cl.archive;
    const std::string& from = cl.masks.at(0);
    UniqueFd source(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!source.Valid())
        throw RunError("cannot open " + from + ": " + std::strerror(errno));
    struct stat ss, ds;
    if (fstat(source.Get(), &ss) != 0 || !S_ISREG(ss.st_mode))
        throw RunError(from + " is not a regular file");
    // Only the parts' places are needed: their records are read one at a
    // time (each checked, then let go).
    ScanOptions placesOnly;
    placesOnly.memory = cl.memDecompressGiven ? cl.memDecompress : 0;
    placesOnly.onPart = [](const PartInfo&) {};
    ArchiveScan in = ScanArchive(source.Get(), from, placesOnly);
    if (in.tail != ArchiveScan::Clean)
        throw RunError(from + ": " + in.problem + "; nothing added");
    if (in.parts.empty())
        throw RunError(from + " holds no part; nothing added");

    UniqueFd archive(open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!archive.Valid())
        throw RunError("cannot open " + name + ": " + std::strerror(errno));
    if (fstat(archive.Get(), &ds) != 0 || !S_ISREG(ds.st_mode))
        throw RunError(name + " is not a regular file");
    if (ds.st_dev == ss.st_dev && ds.st_ino == ss.st_ino)
        throw UserError("cannot join " + name + " to itself");
    if (flock(archive.Get(), LOCK_EX | LOCK_NB) != 0)
        throw RunError(name + " is being written by another run");
    ArchiveScan out = ScanArchive(archive.Get(), name, placesOnly);
    if (out.tail == ArchiveScan::Damaged)
        throw RunError(name + ": " + out.problem + "; nothing added");
    if (out.tail == ArchiveScan::Unfinished)
        Note("dropping " + out.problem + " left by an earlier run");
    const uint64_t start = out.validEnd;
    const int fd = archive.Get();
    if (out.fileSize > start && (ftruncate(fd, off_t(start)) != 0 || fdatasync(fd) != 0))
        throw RunError("cannot cut the unfinished part off " + name + ": " + std::strerror(errno));

    SetUndoTruncate(fd, start);
    try {
        // The first head goes last, as a packing run writes it: until then
        // the new parts read as one unfinished part, which readers ignore.
        const uint64_t first = in.parts.front().start;
        const uint64_t length = in.validEnd - first;
        uint8_t head[kPartHeadSize];
        PReadAll(source.Get(), head, sizeof head, first, from);
        Bytes buffer(size_t(std::min<uint64_t>(length, 1ull << 20)));
        for (uint64_t done = 0; done < length;) {
            const size_t take = size_t(std::min<uint64_t>(buffer.size(), length - done));
            PReadAll(source.Get(), buffer.data(), take, first + done, from);
            if (done == 0)
                std::memset(buffer.data() + 4, 0, kPartHeadSize - 4);
            PWriteAll(fd, buffer.data(), take, start + done, name);
            done += take;
        }
        if (fdatasync(fd) != 0)
            throw RunError("cannot write " + name + " (sync failed)");
        PWriteAll(fd, head, sizeof head, start, name);
        if (fdatasync(fd) != 0)
            throw RunError("cannot write " + name + " (sync failed)");
        ArchiveScan joined = ScanArchive(fd, name, placesOnly);
        if (joined.tail != ArchiveScan::Clean || joined.parts.size() != out.parts.size() + in.parts.size())
            throw RunError("join of " + from + " to " + name + " failed: the new parts cannot be read");
    } catch (...) {
        if (ftruncate(fd, off_t(start)) == 0)
            fdatasync(fd);
        ClearUndo();
        throw;
    }
    ClearUndo();
    Note("joined " + std::to_string(in.parts.size()) + " parts of " + from + " (" +
         std::to_string(in.validEnd - in.parts.front().start) + " bytes) to " + name);
    return 0;
}

} // namespace arc
