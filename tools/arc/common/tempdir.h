#pragma once
// Temporary files and folders: made exclusively under names nobody can
// guess, never opened or removed through a link, and removed by the run
// that made them (or, once it is gone, by a later run's clean-up).
#include "util.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace arc {

// The bytes free for an unprivileged writer in the file system of path, or
// ~0 when that cannot be told.
uint64_t FreeSpace(const std::string& path);

// The folder this user's work folders go in: "arc-UID" in TMPDIR (or
// /tmp), made 0700 when missing. Throws when it is a link, not a folder or
// another user's.
std::string PrivateWorkFolder();

// A file made in the open folder dirFd under a name nobody can guess
// (prefix and 12 random letters), exclusively and never through a link:
// open flags `flags` | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode as
// open takes it (the umask applies). Sets *name; invalid, errno set, on
// failure.
UniqueFd CreateUniqueAt(int dirFd, const std::string& prefix, int flags, mode_t mode, std::string* name);

// length random letters and digits, for names nobody can guess.
std::string RandomName(size_t length);

// The names in the folder open as dirFd that start with prefix (read from a
// descriptor of its own, so dirFd stays as it is); none when it cannot be read.
std::vector<std::string> NamesStartingWith(int dirFd, const std::string& prefix);

// A temporary folder "work-PID-XXXXXX" made by mkdtemp below base (by
// default the private work folder), locked while it lives, and removed
// with its files when the object goes (and by the signal handler when the
// run is stopped).
class TempDir {
public:
    explicit TempDir(const std::string& base = "");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    UniqueFd lock_;
};

// Removes every temporary folder still registered; safe in a signal handler.
void RemoveTempDirsNow();

// Removes the work folders in the private work folder that no run holds
// any more (runs killed outright): only this user's real folders, never
// through a link. Nothing outside the private work folder is looked at.
void RemoveStaleWorkFolders();

} // namespace arc
