#include "cli.h"

#include <algorithm>
#include <cstdlib>

namespace arc {

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

uint64_t MemSwitch(const std::string& arg, size_t skip)
{
    uint64_t v;
    if (!ParseSize(arg.substr(skip), &v) || v == 0)
        throw UserError("bad memory switch " + arg + " (for example -lc512mb)");
    // A number without a unit means megabytes, as in -lc512.
    std::string rest = arg.substr(skip);
    if (rest.find_first_not_of("0123456789") == std::string::npos)
        v <<= 20;
    return v;
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    CommandLine cl;
    std::vector<std::string> positional;
    for (const std::string& a : args) {
        if (a.empty())
            continue;
        if (a[0] == '@' && a.size() > 1) {
            cl.includeLists.push_back(a.substr(1));
        } else if (StartsWith(a, "-x@") && a.size() > 3) {
            cl.excludeLists.push_back(a.substr(3));
        } else if (a[0] != '-' || a == "-") {
            positional.push_back(a);
        } else if (a == "--append") {
            cl.append = true;
        } else if (a == "--need") {
            cl.need = true;
        } else if (a == "-u") {
            cl.update = true;
        } else if (a == "-r") {
            cl.recurse = true;
        } else if (a == "-t") {
            cl.test = true;
        } else if (a == "-ep1") {
            cl.namesFromMask = true;
        } else if (a == "-di") {
            g_verbose = true;
        } else if (a == "-m0") {
            cl.method = CommandLine::MethodChoice::Store;
        } else if (a == "-mx") {
            cl.method = CommandLine::MethodChoice::Preset;
        } else if (StartsWith(a, "-m=")) {
            if (a.size() == 3)
                throw UserError("empty method in " + a);
            cl.method = CommandLine::MethodChoice::Chain;
            cl.chain = a.substr(3);
        } else if (StartsWith(a, "-mc:")) {
            std::string rule = a.substr(4);
            size_t slash = rule.find('/');
            if (slash == std::string::npos || slash == 0 || slash + 1 == rule.size())
                throw UserError("bad switch " + a + " (it reads -mc:STAGE/NEWSTAGE)");
            cl.rules.emplace_back(rule.substr(0, slash), rule.substr(slash + 1));
        } else if (StartsWith(a, "-mt")) {
            uint64_t n;
            if (!ParseUint(a.substr(3), &n) || n < 1 || n > 256)
                throw UserError("bad thread switch " + a);
            cl.threads = unsigned(n);
            cl.threadsGiven = true;
        } else if (StartsWith(a, "-lc")) {
            cl.memCompress = MemSwitch(a, 3);
        } else if (StartsWith(a, "-ld")) {
            cl.memDecompress = MemSwitch(a, 3);
            cl.memDecompressGiven = true;
        } else if (StartsWith(a, "-dp")) {
            if (a.size() == 3)
                throw UserError("empty folder in -dp");
            cl.outDir = a.substr(3);
        } else {
            throw UserError("unknown switch " + a);
        }
    }
    if (positional.empty())
        throw UserError("no command given (a, x, t, l or j)");
    cl.command = positional[0];
    if (cl.command != "a" && cl.command != "x" && cl.command != "t" && cl.command != "l" && cl.command != "j")
        throw UserError("unknown command " + cl.command + " (a, x, t, l or j)");
    if (positional.size() < 2)
        throw UserError("no archive named");
    cl.archive = positional[1];
    cl.masks.assign(positional.begin() + 2, positional.end());
    if (cl.command == "j") {
        if (cl.masks.size() != 1)
            throw UserError(cl.masks.empty() ? "j: no archive to join named"
                                             : "unexpected argument " + cl.masks[1]);
    } else if (cl.command != "a" && !cl.masks.empty()) {
        throw UserError("unexpected argument " + cl.masks[0]);
    }
    if (cl.command != "a" && cl.need)
        throw UserError("--need is for the command a");
    // A job whose packs onto archives of their own are only measured, and
    // whose archive is made of parts added with --append (and checked with
    // t), names ARC_TEST_WHEN_KEPT: those packs leave -t to the run that
    // keeps their chunks. They decode nothing and hold no decoder; a chunk
    // they leave in the cache (ARC_CACHE_DIR) is not marked as tested, so
    // the --append pack that takes it unpacks and checks it then, and `t`
    // decodes whatever no pack checked.
    if (cl.command == "a" && cl.test && !cl.append && std::getenv("ARC_TEST_WHEN_KEPT")) {
        cl.test = false;
        cl.testLeft = true;
    }
    // Reading "\" as "/" in paths the user gave.
    auto slashes = [](std::string& s) { std::replace(s.begin(), s.end(), '\\', '/'); };
    slashes(cl.archive);
    slashes(cl.outDir);
    for (auto& s : cl.masks)
        slashes(s);
    for (auto& s : cl.includeLists)
        slashes(s);
    for (auto& s : cl.excludeLists)
        slashes(s);
    return cl;
}

} // namespace arc
