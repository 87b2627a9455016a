#pragma once
// The method tags, one row per tag with what every table knows about it. A tag
// names one trial's archive, size slot and method list, and through its list
// one final packing step; it does not describe the method ("ppmd16" runs PPMD
// order 32, "d2" is Kanzi's TPAQ mode). Row order is the canonical order of
// every tag family (the slots, lists and trial archives of shared/state.h).
//
// The tables that run a tag (its trials, its final step) name it by its text;
// the selection, the method assignment and the tests read the rest here.
#include <QtGlobal>

#include <array>
#include <string_view>

namespace shared {

enum class TriedOn { ExtensionGroups, ExeGroup, Both };

// How the trial collection takes the size of a trial archive still left for a
// slot at 0: any size (an archive that is missing gives -1), or only an
// archive of at least 1 byte (the slot keeps 0 for "no usable archive").
// Never: no trial of an extension group fills the slot, or the executable
// group measures it itself.
enum class Collect { Never, AnySize, MinOneByte };

// Whether a group that chose the tag sends its masks to the tag's list (and
// so to its final step); Unlisted: no group can choose it.
enum class Win { Listed, Unlisted };

// The size budgets charged by the method assignment, in bytes.
struct CompressorBudgets {
    qint64 kanziTpaq = 0;
    qint64 kanziTpaqx = 0;
    qint64 kanziCmBwts = 0;
    qint64 ppmd = 0;
    qint64 grzip = 0;
    qint64 mcmMax = 0;
    qint64 mcmHigh = 0;
    qint64 mcmMid = 0;
    qint64 mcmFast = 0;
    qint64 zpaqM1 = 0;
    qint64 zpaqM2 = 0;
    qint64 zpaqM3 = 0;
    qint64 zpaqM4 = 0;
    qint64 zpaqM5 = 0;
    qint64 paq8px = 0;
    qint64 lpaq8 = 0;
    qint64 fp8 = 0;
    qint64 razor = 0;
};

// The budget totals a win is charged to; unused entries are nullptr.
using BudgetMembers = std::array<qint64 CompressorBudgets::*, 4>;

struct TagInfo {
    std::string_view tag;
    TriedOn triedOn;
    Collect collect;
    Win win;
    // A win charges the size in this slot (empty: no charge) to these totals:
    // its own compressor's and, for the chained compressors, those of the
    // modes that would otherwise still accept the same data.
    std::string_view chargeSlot;
    BudgetMembers budgets;
};

namespace tagcolumns {
using B = CompressorBudgets;
inline constexpr TriedOn Ext = TriedOn::ExtensionGroups;
inline constexpr TriedOn Exe = TriedOn::ExeGroup;
inline constexpr TriedOn Both = TriedOn::Both;
inline constexpr Collect Never = Collect::Never;
inline constexpr Collect AnySize = Collect::AnySize;
inline constexpr Collect MinOneByte = Collect::MinOneByte;
inline constexpr Win Listed = Win::Listed;
inline constexpr Win Unlisted = Win::Unlisted;

// clang-format off
inline constexpr auto MethodTags = std::to_array<TagInfo>({
    // tag                         tried collected   a win     charges the slot       to the budgets
    {"lzma",                       Ext,  MinOneByte, Listed,   "",                    {}},
    {"ppmd",                       Ext,  AnySize,    Listed,   "rep",                 {&B::ppmd}},
    {"wav7",                       Ext,  AnySize,    Listed,   "",                    {}},
    {"d4w",                        Ext,  AnySize,    Listed,   "",                    {}},
    {"bmp7",                       Ext,  AnySize,    Listed,   "",                    {}},
    {"d3p",                        Ext,  AnySize,    Listed,   "rep",                 {&B::ppmd}},
    {"ppmd4",                      Ext,  AnySize,    Listed,   "rep",                 {&B::ppmd}},
    {"jpg7",                       Ext,  AnySize,    Listed,   "",                    {}},
    {"def",                        Ext,  AnySize,    Listed,   "rep",                 {&B::grzip}},
    {"lzma2",                      Ext,  AnySize,    Listed,   "",                    {}},
    {"lzmamyx",                    Ext,  AnySize,    Listed,   "",                    {}},
    {"lzma2myx",                   Ext,  AnySize,    Listed,   "",                    {}},
    {"jpg72",                      Ext,  AnySize,    Listed,   "",                    {}},
    {"lzma_rep_8192_dict_p_lzp",   Ext,  AnySize,    Listed,   "",                    {}},
    {"ppmd32_rep_8192_dict_p_lzp", Ext,  AnySize,    Listed,   "rep_8192_dict_p_lzp", {&B::ppmd}},
    {"d4",                         Ext,  AnySize,    Listed,   "rep",                 {&B::grzip}},
    {"d4p",                        Ext,  AnySize,    Listed,   "rep",                 {&B::ppmd}},
    {"d3",                         Ext,  AnySize,    Listed,   "rep",                 {&B::grzip}},
    {"ppmd10",                     Ext,  AnySize,    Listed,   "rep",                 {&B::ppmd}},
    {"ppmd12",                     Ext,  AnySize,    Listed,   "rep",                 {&B::ppmd}},
    {"ppmd16",                     Ext,  AnySize,    Listed,   "rep",                 {&B::ppmd}},
    {"ppmd24",                     Ext,  AnySize,    Listed,   "rep",                 {&B::ppmd}},
    {"ppmd20",                     Ext,  AnySize,    Listed,   "rep",                 {&B::ppmd}},
    {"ppmd28",                     Ext,  AnySize,    Listed,   "rep",                 {&B::ppmd}},
    {"rep_8192",                   Ext,  AnySize,    Listed,   "",                    {}},
    {"rep_8192_dict",              Ext,  AnySize,    Listed,   "",                    {}},
    {"rep_8192_dict_p_lzp",        Ext,  AnySize,    Listed,   "",                    {}},
    {"grzip_m2",                   Ext,  AnySize,    Listed,   "rep_8192_dict",       {&B::grzip}},
    {"lzmahc4",                    Ext,  Never,      Unlisted, "",                    {}},
    {"bcj11",                      Ext,  AnySize,    Listed,   "",                    {}},
    {"bcj12",                      Ext,  AnySize,    Listed,   "",                    {}},
    {"bcj21",                      Ext,  AnySize,    Listed,   "",                    {}},
    {"bcj22",                      Ext,  MinOneByte, Listed,   "rep",                 {&B::kanziTpaqx, &B::kanziTpaq}},
    {"d8",                         Ext,  AnySize,    Listed,   "",                    {}},
    {"d16",                        Ext,  AnySize,    Listed,   "rep",                 {&B::grzip}},
    {"d32",                        Ext,  AnySize,    Listed,   "rep",                 {&B::grzip}},
    {"b2",                         Ext,  AnySize,    Listed,   "rep",                 {&B::grzip}},
    {"lz01",                       Exe,  Never,      Listed,   "",                    {}},
    {"lz02",                       Exe,  Never,      Listed,   "",                    {}},
    {"lz03",                       Exe,  Never,      Listed,   "",                    {}},
    {"lz04",                       Exe,  Never,      Listed,   "",                    {}},
    {"lz05",                       Exe,  Never,      Listed,   "",                    {}},
    {"lz06",                       Exe,  Never,      Listed,   "",                    {}},
    {"lz07",                       Exe,  Never,      Listed,   "",                    {}},
    {"lz08",                       Exe,  Never,      Unlisted, "",                    {}},
    {"lz09",                       Exe,  Never,      Listed,   "",                    {}},
    {"exe_razor",                  Exe,  Never,      Listed,   "rep",                 {&B::razor}},
    {"exe_tpaq",                   Exe,  Never,      Listed,   "rep",                 {&B::kanziTpaq}},
    {"exe_tpaqx",                  Exe,  Never,      Listed,   "rep",                 {&B::kanziTpaq, &B::kanziTpaqx}},
    {"exe_lpaq8",                  Exe,  Never,      Listed,   "rep",                 {&B::lpaq8, &B::zpaqM4, &B::kanziTpaqx}},
    {"exe_paq8px",                 Exe,  Never,      Listed,   "copy",                {&B::paq8px, &B::fp8}},
    {"exe_fp8",                    Exe,  Never,      Listed,   "rep",                 {&B::fp8, &B::paq8px}},
    {"exe_zpaq_m1",                Exe,  Never,      Listed,   "rep",                 {&B::zpaqM1}},
    {"exe_zpaq_m2",                Exe,  Never,      Listed,   "rep",                 {&B::zpaqM2}},
    {"exe_zpaq_m3",                Exe,  Never,      Listed,   "rep",                 {&B::zpaqM3, &B::kanziTpaq}},
    {"exe_zpaq_m4",                Exe,  Never,      Listed,   "rep",                 {&B::zpaqM4, &B::lpaq8, &B::kanziTpaqx}},
    {"exe_zpaq_m5",                Exe,  Never,      Listed,   "rep",                 {&B::zpaqM5, &B::zpaqM4, &B::kanziTpaqx, &B::lpaq8}},
    {"exe_mcm084_max",             Exe,  Never,      Listed,   "rep",                 {&B::mcmMax, &B::mcmHigh, &B::mcmMid, &B::mcmFast}},
    {"exe_mcm084_high",            Exe,  Never,      Listed,   "rep",                 {&B::mcmHigh, &B::mcmMid, &B::mcmFast}},
    {"exe_mcm084_mid",             Exe,  Never,      Listed,   "rep",                 {&B::mcmMid, &B::mcmFast}},
    {"exe_mcm084_fast",            Exe,  Never,      Listed,   "rep",                 {&B::mcmFast}},
    {"exe_mcm083_max",             Exe,  Never,      Listed,   "rep",                 {&B::mcmMax, &B::mcmHigh, &B::mcmMid, &B::mcmFast}},
    {"exe_mcm083_high",            Exe,  Never,      Listed,   "rep",                 {&B::mcmHigh, &B::mcmMid, &B::mcmFast}},
    {"exe_mcm083_mid",             Exe,  Never,      Listed,   "rep",                 {&B::mcmMid, &B::mcmFast}},
    {"exe_mcm083_fast",            Exe,  Never,      Listed,   "rep",                 {&B::mcmFast}},
    {"lz2",                        Exe,  Never,      Listed,   "",                    {}},
    {"copy",                       Ext,  AnySize,    Listed,   "",                    {}},
    {"bt2",                        Ext,  Never,      Unlisted, "",                    {}},
    {"bt3",                        Ext,  Never,      Unlisted, "",                    {}},
    {"d2",                         Ext,  MinOneByte, Listed,   "rep",                 {&B::kanziTpaq}},
    {"mxg",                        Ext,  MinOneByte, Listed,   "",                    {}},
    {"mxg2",                       Ext,  MinOneByte, Listed,   "",                    {}},
    {"mxge",                       Ext,  MinOneByte, Listed,   "",                    {}},
    {"mxge2",                      Ext,  MinOneByte, Listed,   "",                    {}},
    {"mxlz",                       Ext,  MinOneByte, Listed,   "",                    {}},
    {"mxlze2",                     Ext,  MinOneByte, Listed,   "",                    {}},
    {"rep",                        Both, MinOneByte, Listed,   "",                    {}},
    {"knz_cm_bwts",                Ext,  MinOneByte, Listed,   "rep",                 {&B::kanziCmBwts}},
    {"mcm084_max",                 Ext,  MinOneByte, Listed,   "rep",                 {&B::mcmMax, &B::mcmHigh, &B::mcmMid, &B::mcmFast}},
    {"mcm084_high",                Ext,  MinOneByte, Listed,   "rep",                 {&B::mcmHigh, &B::mcmMid, &B::mcmFast}},
    {"mcm084_mid",                 Ext,  MinOneByte, Listed,   "rep",                 {&B::mcmMid, &B::mcmFast}},
    {"mcm084_fast",                Ext,  MinOneByte, Listed,   "rep",                 {&B::mcmFast}},
    {"mcm083_max",                 Ext,  MinOneByte, Listed,   "rep",                 {&B::mcmMax, &B::mcmHigh, &B::mcmMid, &B::mcmFast}},
    {"mcm083_high",                Ext,  MinOneByte, Listed,   "rep",                 {&B::mcmHigh, &B::mcmMid, &B::mcmFast}},
    {"mcm083_mid",                 Ext,  MinOneByte, Listed,   "rep",                 {&B::mcmMid, &B::mcmFast}},
    {"mcm083_fast",                Ext,  MinOneByte, Listed,   "rep",                 {&B::mcmFast}},
    {"lzp_L4",                     Ext,  MinOneByte, Listed,   "",                    {}},
    {"zpaq_m5",                    Ext,  MinOneByte, Listed,   "rep",                 {&B::zpaqM5, &B::zpaqM4, &B::kanziTpaqx, &B::lpaq8}},
    {"zpaq_m4",                    Ext,  MinOneByte, Listed,   "rep",                 {&B::zpaqM4, &B::lpaq8, &B::kanziTpaqx}},
    {"zpaq_m3",                    Ext,  MinOneByte, Listed,   "rep",                 {&B::zpaqM3, &B::kanziTpaq}},
    {"zpaq_m2",                    Ext,  MinOneByte, Listed,   "rep",                 {&B::zpaqM2}},
    {"zpaq_m1",                    Ext,  MinOneByte, Listed,   "rep",                 {&B::zpaqM1}},
    {"paq8px",                     Ext,  MinOneByte, Listed,   "copy",                {&B::paq8px, &B::fp8, &B::zpaqM5}},
    {"lpaq8",                      Ext,  MinOneByte, Listed,   "rep",                 {&B::lpaq8, &B::zpaqM4, &B::kanziTpaqx}},
    {"fp8",                        Ext,  MinOneByte, Listed,   "rep",                 {&B::fp8, &B::paq8px, &B::zpaqM5, &B::kanziTpaqx}},
    {"razor",                      Ext,  MinOneByte, Listed,   "rep",                 {&B::razor}},
    {"mm1_lzma",                   Ext,  MinOneByte, Listed,   "",                    {}},
    {"mm_lzma008",                 Ext,  MinOneByte, Listed,   "",                    {}},
});
// clang-format on
} // namespace tagcolumns

using tagcolumns::MethodTags;

// Index of a tag in MethodTags; -1 when it is not a tag.
constexpr int TagIndex(std::string_view tag)
{
    for (size_t i = 0; i < MethodTags.size(); ++i)
        if (MethodTags[i].tag == tag)
            return int(i);
    return -1;
}

// The row of a tag; a text that is no tag does not compile where it is
// constant, and is a bug anywhere else.
constexpr const TagInfo& Tag(std::string_view tag)
{
    const int i = TagIndex(tag);
    if (i < 0)
        throw "not a method tag";
    return MethodTags[size_t(i)];
}

// The number of rows for which pred holds, for tables deduced from the rows.
template <class Pred>
constexpr size_t CountTags(Pred pred)
{
    size_t n = 0;
    for (const TagInfo& t : MethodTags)
        n += pred(t) ? 1 : 0;
    return n;
}

// A table deduced from the rows: the rows for which keep holds, each made into
// a Row by make, in tag order.
template <class Row, auto keep, auto make>
constexpr auto TagTable()
{
    std::array<Row, CountTags(keep)> rows{};
    size_t n = 0;
    for (const TagInfo& t : MethodTags)
        if (keep(t))
            rows[n++] = make(t);
    return rows;
}

// Every charge slot is a tag, and a charge names a budget.
static_assert([] {
    for (const TagInfo& t : MethodTags)
        if (!t.chargeSlot.empty() && (TagIndex(t.chargeSlot) < 0 || t.budgets[0] == nullptr))
            return false;
    return true;
}());

} // namespace shared
