#pragma once
// The file-system calls of x and t: stored names checked, and shown as they
// may be printed; folders opened below the output folder without following
// a link; files named without replacing what stands there.
#include "../common/util.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <set>
#include <string>

namespace arc {

constexpr size_t kMaxNameBytes = 4095; // a whole stored name (PATH_MAX less its NUL)
constexpr size_t kMaxPartBytes = 255;  // one folder or file name (NAME_MAX)
// The hidden name of a half-written file where the file system has no
// unnamed files, and of a link made beside an older copy (random letters
// follow).
inline constexpr char kPartPrefix[] = ".arc-part-";

// Why x refuses a stored name, or "" when it may be unpacked.
std::string NameProblem(const std::string& name);

// Stored names as printed: control characters (a line break would add a
// line to the listing, an escape sequence would drive the terminal) are
// shown as \xHH a byte: C0 and DEL, C1 (U+0080 to U+009F, two bytes in
// UTF-8), and every byte that is not part of valid UTF-8 (a terminal
// taking the text as Latin-1 would read C1 codes in them).
std::string Shown(const std::string& name);

// Why x refuses a stored link's target, or "": the text of a link is kept
// as it is (relative, absolute, leaving the output folder), but it must be
// one a link can hold.
std::string TargetProblem(const std::string& target);

// The names this run has unpacked so far.
std::set<std::string>& WrittenThisRun();

// renameat that fails with EEXIST when the target exists, links included.
bool RenameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to);

// Opens (creating) the folders of `name` below root without following
// links; returns the folder's descriptor (invalid, errno set, on failure)
// and sets *leaf.
UniqueFd OpenParent(int root, const std::string& name, std::string* leaf);

// Opens the folder `name` below root without following links. With
// `create` the folder is made when missing (0700 until its own mode is set)
// and *made tells whether this call made it.
UniqueFd OpenFolder(int root, const std::string& name, bool create, bool* made);

// A stored time (nanoseconds since 1970) as the file system takes it.
timespec StoredTime(int64_t ns);

// Makes the output folder -dp names and the folders on its way (mkdir -p).
bool MakeDirs(const std::string& path);

// Whether unnamed files (O_TMPFILE) can be given a name afterwards: that
// goes through /proc/self/fd, which a container may lack. ARC_NO_UNNAMED
// makes the run use named temporary files, as on a file system without
// them (for the tests).
bool UnnamedFilesWork();

// Gives the unnamed file fd the name `leaf` in dirFd; false (errno EEXIST)
// when the name is taken, a link included.
bool LinkUnnamed(int fd, int dirFd, const char* leaf);

} // namespace arc
