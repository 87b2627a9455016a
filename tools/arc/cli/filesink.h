#pragma once
// Where x and t put a block's unpacked bytes: cut into its files, each
// checked by its CRC-32 and (x) written below the output folder.
#include "../common/archive.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace arc {

// Receives the unpacked bytes of one block and cuts them into its files.
class FileSink {
public:
    // Each file is written unnamed in its own folder (O_TMPFILE) and given
    // its name when whole, so a run killed outright leaves nothing among
    // the unpacked files; where the file system has no unnamed files, under
    // a hidden name nobody can guess beside it, removed when the run fails
    // or is stopped.
    FileSink(const BlockEntry& b, int root, bool write, const std::set<std::string>& clashes, int* errors);
    ~FileSink() { Abort(); }

    void Start();
    void Feed(const Bytes& data);

    // A chunk of t checked when it was packed: its files' shares by size and
    // CRC-32 (ReadBlock cut them at the files' ends, as Feed would).
    void Known(const std::vector<ChunkPiece>& pieces);

    // The block ended early (damaged data): what is still open is lost.
    void Finish();
    size_t Good() const { return good_; }

private:
    void Report(const std::string& what);
    void Open();
    void Close();

    // Gives the whole file its name: the unnamed one through `keep`, the
    // named one only while its temporary name is still the file written.
    bool Place(const FileEntry& f, int keep, const struct stat& written, bool again);

    // Removes the named temporary file, when its name is still the file
    // written.
    void RemoveTemp(const struct stat& written);

    void Abort();

    const BlockEntry& b_;
    int root_;
    bool write_;
    const std::set<std::string>& clashes_;
    int* errors_;
    bool refused_ = false;
    bool unnamed_ = false; // fd_ is an O_TMPFILE file, not temp_
    size_t idx_ = 0, good_ = 0;
    uint64_t done_ = 0;
    uint32_t crc_ = 0;
    UniqueFd fd_, dir_;
    std::string leaf_, temp_;
};

} // namespace arc
