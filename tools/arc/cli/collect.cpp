// Choosing the files to pack: masks with wildcards in the last component,
// "*" also matching names without a dot, ASCII letters without case; with
// -r every folder below the mask's folder, hidden ones included; a
// whole-folder mask with -r also takes the folders below it that hold
// nothing at all. Symbolic links are taken as links (matched by their own
// name like files), never followed.
#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <set>
#include <unistd.h>

namespace arc {

namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool Match(const char* p, const char* n)
{
    // Iterative glob with one back-track point for the last '*'.
    const char *star = nullptr, *retry = nullptr;
    while (*n) {
        if (*p == '*') {
            star = p++;
            retry = n;
        } else if (*p == '?' || (*p && Fold(*p) == Fold(*n))) {
            ++p;
            ++n;
        } else if (star) {
            p = star + 1;
            n = ++retry;
        } else {
            return false;
        }
    }
    while (*p == '*')
        ++p;
    return *p == '\0';
}

std::string CurrentDir()
{
    std::vector<char> buf(4096);
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE)
            throw RunError(std::string("cannot read the current folder: ") + std::strerror(errno));
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

// Absolute and without ".", ".." and doubled slashes (by the text alone).
std::string Normalize(const std::string& path)
{
    std::string full = path.empty() || path[0] != '/' ? CurrentDir() + "/" + path : path;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos)
            end = full.size();
        std::string c = full.substr(start, end - start);
        if (c == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!c.empty() && c != ".") {
            parts.push_back(c);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& c : parts)
        out += "/" + c;
    return out.empty() ? "/" : out;
}

struct Mask {
    std::string dir;     // absolute folder
    std::string pattern; // last component
    std::string base;    // stored-name prefix without -ep1
};

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

Mask MakeMask(const std::string& text)
{
    Mask m;
    std::string norm = Normalize(text);
    struct stat st;
    if (!HasWildcard(norm) && stat(norm.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        m.dir = norm;
        m.pattern = "*";
    } else {
        size_t slash = norm.rfind('/');
        m.dir = slash == 0 ? "/" : norm.substr(0, slash);
        m.pattern = norm.substr(slash + 1);
    }
    if (HasWildcard(m.dir))
        throw UserError("mask " + text + ": wildcards are allowed in the last part only");
    // Without -ep1 names keep the folder: relative to the current folder
    // when the mask was relative, else the absolute path without its "/".
    if (!text.empty() && text[0] != '/') {
        std::string cwd = CurrentDir();
        if (m.dir == cwd)
            m.base = "";
        else if (m.dir.rfind(cwd + "/", 0) == 0)
            m.base = m.dir.substr(cwd.size() + 1) + "/";
        else
            m.base = m.dir.substr(1) + "/";
    } else {
        m.base = m.dir == "/" ? "" : m.dir.substr(1) + "/";
    }
    return m;
}

std::string Join(const std::string& dir, const std::string& name)
{
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// Files matching the mask, and with `folders` the folders below dir that
// hold nothing at all. Returns true when dir itself holds nothing.
bool Walk(const Mask& m, const std::string& dir, const std::string& rel, bool recurse,
          std::vector<SourceFile>* out, std::vector<SourceFile>* folders, std::vector<SourceFile>* links)
{
    DIR* d = opendir(dir.c_str());
    if (!d) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false; // a mask naming nothing matches nothing
        throw RunError("cannot read folder " + dir + ": " + std::strerror(errno));
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = Join(dir, name);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            throw RunError("cannot read " + path + ": " + std::strerror(errno));
        if (S_ISLNK(st.st_mode)) {
            if (links && Match(m.pattern.c_str(), name.c_str()))
                links->push_back({path, rel + name, st});
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (recurse && Walk(m, path, rel + name + "/", recurse, out, folders, links) && folders)
                folders->push_back({path, rel + name, st});
        } else if (S_ISREG(st.st_mode) && Match(m.pattern.c_str(), name.c_str())) {
            out->push_back({path, rel + name, st});
        }
    }
    return names.empty();
}

// "DIR/*" (or DIR itself) takes folders as well; "DIR/*.EXT" files only.
bool WholeFolder(const Mask& m) { return m.pattern == "*"; }

bool Excluded(const std::string& path, const std::vector<Mask>& excludes, bool recurse)
{
    for (const Mask& m : excludes) {
        std::string prefix = m.dir == "/" ? "/" : m.dir + "/";
        if (path.rfind(prefix, 0) != 0)
            continue;
        std::string rest = path.substr(prefix.size());
        size_t slash = rest.rfind('/');
        if (slash != std::string::npos && !recurse)
            continue;
        std::string name = slash == std::string::npos ? rest : rest.substr(slash + 1);
        if (Match(m.pattern.c_str(), name.c_str()))
            return true;
    }
    return false;
}

// A folder lies below the folder of a whole-folder exclusion mask.
bool ExcludedFolder(const std::string& path, const std::vector<Mask>& excludes)
{
    for (const Mask& m : excludes) {
        std::string prefix = m.dir == "/" ? "/" : m.dir + "/";
        if (WholeFolder(m) && path.size() > prefix.size() && path.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

} // namespace

bool MaskMatch(const std::string& pattern, const std::string& name)
{
    return Match(pattern.c_str(), name.c_str());
}

std::vector<std::string> ReadListFile(const std::string& path)
{
    Bytes data;
    try {
        data = ReadWholeFile(path);
    } catch (const RunError& e) {
        throw UserError(std::string("cannot read list file: ") + e.what());
    }
    std::string text(data.begin(), data.end());
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::replace(line.begin(), line.end(), '\\', '/');
        if (!line.empty())
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<SourceFile> CollectFiles(const CommandLine& cl, std::vector<SourceFile>* folders,
                                     std::vector<SourceFile>* links)
{
    std::vector<std::string> include = cl.masks, exclude;
    for (const std::string& l : cl.includeLists)
        for (std::string& m : ReadListFile(l))
            include.push_back(std::move(m));
    for (const std::string& l : cl.excludeLists)
        for (std::string& m : ReadListFile(l))
            exclude.push_back(std::move(m));
    std::vector<Mask> excl;
    for (const std::string& e : exclude)
        excl.push_back(MakeMask(e));

    std::vector<SourceFile> files;
    std::set<std::string> seen;
    for (const std::string& text : include) {
        Mask m = MakeMask(text);
        std::vector<SourceFile> found, empty, linked;
        bool takeFolders = folders && cl.recurse && WholeFolder(m);
        Walk(m, m.dir, "", cl.recurse, &found, takeFolders ? &empty : nullptr, links ? &linked : nullptr);
        for (SourceFile& f : found) {
            if (!seen.insert(f.path).second || Excluded(f.path, excl, cl.recurse))
                continue;
            if (!cl.namesFromMask)
                f.stored = m.base + f.stored;
            files.push_back(std::move(f));
        }
        for (SourceFile& f : empty) {
            if (!seen.insert(f.path).second || ExcludedFolder(f.path, excl))
                continue;
            if (!cl.namesFromMask)
                f.stored = m.base + f.stored;
            folders->push_back(std::move(f));
        }
        for (SourceFile& f : linked) {
            if (!seen.insert(f.path).second || Excluded(f.path, excl, cl.recurse))
                continue;
            if (!cl.namesFromMask)
                f.stored = m.base + f.stored;
            links->push_back(std::move(f));
        }
    }
    return files;
}

} // namespace arc
