#pragma once
// The common envelope of the archiver's packing runs, so that a row of a run
// table holds only its own piece:
//
//   Arc::Mx<"{RepPrefix}+ppmd:{PpmdMem}:{PpmdOrder}">
//
// is, in a table of the final steps, the argument template
//
//   "a --append -mx {CommonArcSwitches} {RepPrefix}+ppmd:{PpmdMem}:{PpmdOrder} {ThreadSwitch} {TrialArchive}
//   @{MethodListFile}"
//
// The text is joined while compiling and kept as one constant, so a row's
// arguments are a plain template (run/runtable.h) like any other. Pieces
// are joined by one blank; an empty piece is left out. A chain with a GRZip
// stage takes {GrzipThreadSwitch}, every other run {ThreadSwitch}.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace shared {

// A text as a template argument.
template <size_t N>
struct Lit {
    char text[N]{};
    constexpr Lit(const char (&s)[N]) { std::copy_n(s, N, text); }
    constexpr std::string_view View() const { return {text, N - 1}; }
};

// Where the runs of a table go: a trial archive of an extension group, one
// of the executable group, or a part appended to the item's archive that
// packs one method list.
enum class Runs { GroupTrial, ExeTrial, Final };

// What stands before the common switches.
enum class Lead {
    Mx,       // "-mx", the chain after the common switches
    Plain,    // nothing, the chain after the common switches
    Switches, // "-mx" and the row's "-mc:" switches; no chain
    Head,     // the row's chain itself (the repetition filter leads)
    Stored,   // "-m0"; no chain
};

namespace arcargs {

constexpr std::string_view Start(Runs runs) { return runs == Runs::Final ? "a --append" : "a"; }

constexpr std::string_view End(Runs runs)
{
    switch (runs) {
    case Runs::GroupTrial:
        return "{ExtTrialArchive} @{GroupListFile}";
    case Runs::ExeTrial:
        return "{ExtTrialArchive} @{ExeGroupListFile}";
    case Runs::Final:
        break;
    }
    return "{TrialArchive} @{MethodListFile}";
}

constexpr std::string_view Thread(std::string_view chain)
{
    return chain.find("grzip:") != std::string_view::npos ? "{GrzipThreadSwitch}" : "{ThreadSwitch}";
}

constexpr std::array<std::string_view, 6> Pieces(Runs runs, Lead lead, std::string_view piece)
{
    constexpr std::string_view Common = "{CommonArcSwitches}";
    switch (lead) {
    case Lead::Mx:
        return {Start(runs), "-mx", Common, piece, Thread(piece), End(runs)};
    case Lead::Plain:
        return {Start(runs), "", Common, piece, Thread(piece), End(runs)};
    case Lead::Switches:
        return {Start(runs), "-mx", piece, Common, "{ThreadSwitch}", End(runs)};
    case Lead::Head:
        return {Start(runs), piece, Common, "", "{ThreadSwitch}", End(runs)};
    case Lead::Stored:
        break;
    }
    return {Start(runs), "-m0", Common, piece, "{ThreadSwitch}", End(runs)};
}

constexpr size_t Length(const std::array<std::string_view, 6>& pieces)
{
    size_t n = 0;
    for (std::string_view p : pieces)
        if (!p.empty())
            n += (n ? 1 : 0) + p.size();
    return n;
}

template <Runs runs, Lead lead, Lit piece>
struct Joined {
    static constexpr std::array<std::string_view, 6> pieces = Pieces(runs, lead, piece.View());
    static constexpr std::array<char, Length(pieces)> text = [] {
        std::array<char, Length(pieces)> out{};
        size_t n = 0;
        for (std::string_view p : pieces) {
            if (p.empty())
                continue;
            if (n)
                out[n++] = ' ';
            for (char c : p)
                out[n++] = c;
        }
        return out;
    }();
};

} // namespace arcargs

// The argument templates of one table's runs.
template <Runs runs>
struct Arc {
    template <Lead lead, Lit piece>
    static constexpr std::string_view Args{arcargs::Joined<runs, lead, piece>::text.data(),
                                           arcargs::Joined<runs, lead, piece>::text.size()};
    template <Lit chain>
    static constexpr std::string_view Mx = Args<Lead::Mx, chain>;
    template <Lit chain>
    static constexpr std::string_view Plain = Args<Lead::Plain, chain>;
    template <Lit switches>
    static constexpr std::string_view Switches = Args<Lead::Switches, switches>;
    template <Lit chain>
    static constexpr std::string_view Head = Args<Lead::Head, chain>;
    static constexpr std::string_view Stored = Args<Lead::Stored, "">;
};

} // namespace shared
