/*
 * Turns method-chain text into checked steps, prints steps back as text, and checks unpacking
 * memory and whether each stage can run. ParseChain first splits the text into raw steps and
 * parameters, each with its 1-based position. It then resolves each name with FindMethod, matches
 * each parameter against the method's OptionSpecs through MatchOption, and runs the method's own
 * check. Every parse error is thrown as UserError through Bad, naming that position. Step::Text
 * and ChainText put quotes around parameters that hold separators.
 */
#include "chain.h"

#include <algorithm>
#include <unistd.h>

namespace arc {

namespace {

struct RawParam {
    std::string text;
    size_t pos; // 1-based position of the parameter in the chain text
};

struct RawStep {
    std::string name;
    // 1-based position of the first character of the step's name, used for unknown-method and
    // check errors.
    size_t pos;
    std::vector<RawParam> params;
};

[[noreturn]] void Bad(std::string_view chain, size_t pos, const std::string& what)
{
    throw UserError("bad method \"" + std::string(chain) + "\": " + what + " at position " +
                    std::to_string(pos));
}

// Returns false when the parameter's form does not fit, so the caller tries the next spec. It
// throws std::out_of_range when the form fits but the number is outside [min, max], which
// ParseChain turns into a positioned error.
bool MatchOption(const OptionSpec& spec, const std::string& param, Options* out)
{
    std::string_view p(param);
    std::string_view prefix(spec.prefix);
    switch (spec.type) {
    case OptionSpec::Flag:
    case OptionSpec::Word:
        if (!LowerAsciiEqual(p, prefix))
            return false;
        out->values[spec.key] = spec.type == OptionSpec::Flag ? 1 : spec.word;
        return true;
    case OptionSpec::Int:
    case OptionSpec::Size: {
        // At least one character must follow the prefix, so a bare prefix is no match; with prefix
        // "d", "d22" leaves rest "22".
        if (p.size() <= prefix.size() || !LowerAsciiEqual(p.substr(0, prefix.size()), prefix))
            return false;
        std::string_view rest = p.substr(prefix.size());
        uint64_t v;
        bool ok = spec.type == OptionSpec::Int ? ParseUint(rest, &v) : ParseSize(rest, &v);
        if (!ok)
            return false;
        if (v < spec.min || v > spec.max)
            throw std::out_of_range(param);
        out->values[spec.key] = v;
        return true;
    }
    // Text takes every parameter, so whatever spec follows it in the option list is never reached.
    case OptionSpec::Text:
        out->texts.push_back(param);
        return true;
    case OptionSpec::Percent: {
        // Needs the prefix, at least one character and a trailing '%'; with prefix "p", "p50%"
        // parses the "50" between them.
        if (p.size() < prefix.size() + 2 || p.back() != '%' ||
            !LowerAsciiEqual(p.substr(0, prefix.size()), prefix))
            return false;
        uint64_t v;
        if (!ParseUint(p.substr(prefix.size(), p.size() - prefix.size() - 1), &v))
            return false;
        if (v < spec.min || v > spec.max)
            throw std::out_of_range(param);
        out->values[spec.key] = v;
        return true;
    }
    }
    return false;
}

bool NeedsQuotes(const std::string& s)
{
    for (char c : s)
        if (c == ' ' || c == ':' || c == '+' || c == '"')
            return true;
    // An empty parameter also gets quotes.
    return s.empty();
}

} // namespace

std::string Step::Text() const
{
    std::string out = name;
    for (const std::string& p : params) {
        out += ':';
        if (NeedsQuotes(p))
            out += '"' + p + '"';
        else
            out += p;
    }
    return out;
}

std::string ChainText(const Chain& chain)
{
    std::string out;
    for (const Step& s : chain) {
        if (!out.empty())
            out += '+';
        out += s.Text();
    }
    return out;
}

const Method* FindMethod(std::string_view name)
{
    for (const Method& m : Methods())
        if (LowerAsciiEqual(name, m.name))
            return &m;
    return nullptr;
}

Chain ParseChain(std::string_view text)
{
    // Split into steps and parameters; a double-quoted piece may hold blanks,
    // colons and plus signs.
    std::vector<RawStep> raw;
    RawStep cur;
    std::string piece;
    size_t piecePos = 1;
    bool inName = true, quoted = false;
    cur.pos = 1;
    // Closes the current piece as the step's name or as one of its parameters; empty pieces are
    // refused, so "a::b" and "+x" fail.
    auto endPiece = [&](size_t pos) {
        if (inName) {
            if (piece.empty())
                Bad(text, pos, "empty stage name");
            cur.name = piece;
        } else {
            if (piece.empty())
                Bad(text, pos, "empty parameter");
            cur.params.push_back({piece, piecePos});
        }
        piece.clear();
    };
    if (text.empty())
        throw UserError("bad method: empty method text");
    // Runs one past the end, where '\0' closes the last piece and pushes the last step like a '+'.
    for (size_t i = 0; i <= text.size(); ++i) {
        char c = i < text.size() ? text[i] : '\0';
        size_t pos = i + 1;
        if (quoted) {
            if (i == text.size())
                Bad(text, pos, "unclosed double quote");
            if (c == '"')
                quoted = false;
            else
                piece += c;
            continue;
        }
        // A quote only switches the mode, so quoted and unquoted runs join into one piece: a"b c"
        // gives "ab c".
        if (c == '"') {
            quoted = true;
            continue;
        }
        if (c == ':' || c == '+' || c == '\0') {
            endPiece(pos);
            if (c == ':') {
                inName = false;
                piecePos = pos + 1;
            } else {
                raw.push_back(cur);
                cur = RawStep{};
                cur.pos = pos + 1;
                inName = true;
                piecePos = pos + 1;
            }
            continue;
        }
        if (piece.empty() && inName)
            cur.pos = pos;
        piece += c;
    }

    Chain chain;
    for (const RawStep& r : raw) {
        Step step;
        step.method = FindMethod(r.name);
        if (!step.method)
            Bad(text, r.pos, "unknown method \"" + r.name + "\"");
        step.name = step.method->name;
        for (const RawParam& p : r.params) {
            step.params.push_back(p.text);
            // Parameters of such methods are kept as written and never parsed into options.
            if (step.method->anyOptions)
                continue;
            bool matched = false;
            try {
                // The first spec whose form fits wins, so the order of the registry's options
                // matters.
                for (const OptionSpec& spec : step.method->options)
                    if (MatchOption(spec, p.text, &step.options)) {
                        matched = true;
                        break;
                    }
            } catch (const std::out_of_range&) {
                Bad(text, p.pos, "parameter \"" + p.text + "\" of " + step.name + " out of range");
            }
            if (!matched)
                Bad(text, p.pos, "unknown parameter \"" + p.text + "\" of " + step.name);
        }
        // An error from the method's check is reported at the step's position, not at a
        // parameter's.
        if (step.method->check) {
            try {
                step.method->check(step.options);
            } catch (const UserError& e) {
                Bad(text, r.pos, e.what());
            }
        }
        chain.push_back(std::move(step));
    }
    return chain;
}

uint64_t DefaultUnpackLimit()
{
    constexpr uint64_t kFixed = 2048ull << 20;
    long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return kFixed;
    // A machine with 8 GB gives min(2 GB, 4 GB) = 2 GB; one with 1 GB gives half, 512 MB, raised
    // to 1 GB.
    return std::min(kFixed, std::max<uint64_t>(1024ull << 20, uint64_t(pages) * uint64_t(pageSize) / 2));
}

namespace {
[[noreturn]] void NeedsMore(const StageEnv& env, uint64_t need, const char* stage)
{
    const uint64_t MB = 1 << 20;
    // The need is rounded up to whole MB: 1.5 MB shows as 2.
    throw RunError(std::string(stage) + ": needs " + std::to_string((need + MB - 1) / MB) +
                   " MB to unpack, more than the -ld limit (" + std::to_string(env.memDecompress / MB) +
                   " MB)");
}
} // namespace

void CheckUnpackMemory(const StageEnv& env, uint64_t need, const char* stage)
{
    if (env.memDecompress && need > env.memDecompress)
        NeedsMore(env, need, stage);
}

void CheckUnpackOutput(const StageEnv& env, uint64_t size, const char* stage)
{
    // Under -ld an output may still reach kMaxChunkSize; with -ld 256 MB, a 512 MB output passes,
    // and only maxOutput can refuse it.
    if ((env.memDecompress && size > std::max(env.memDecompress, kMaxChunkSize)) ||
        (env.maxOutput && size > env.maxOutput))
        NeedsMore(env, size, stage);
}

void CheckAvailable(const Chain& chain)
{
    for (const Step& s : chain) {
        // An Unavailable row fails at once, without asking its missing function.
        if (s.method->kind == MethodKind::Unavailable)
            throw UserError("compressor " + s.name + " is not available");
        if (!s.method->missing)
            continue;
        if (const char* why = s.method->missing())
            throw UserError("compressor " + s.name + " is not available (" + why + ")");
    }
}

} // namespace arc
