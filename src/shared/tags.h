#pragma once
// The method tags. A tag names one trial's archive, size slot and method
// list, and through its list one final packing step; it does not describe the
// method ("ppmd16" runs PPMD order 32, "d2" is Kanzi's TPAQ mode). Tag order
// is the canonical order of every tag family.
#include <array>
#include <string_view>

namespace shared {

enum class TriedOn { ExtensionGroups, ExeGroup, Both };

struct TagInfo {
    std::string_view tag;
    TriedOn triedOn;
};

// clang-format off
inline constexpr std::array<TagInfo, 98> MethodTags = {{
    {"lzma", TriedOn::ExtensionGroups},
    {"ppmd", TriedOn::ExtensionGroups},
    {"wav7", TriedOn::ExtensionGroups},
    {"d4w", TriedOn::ExtensionGroups},
    {"bmp7", TriedOn::ExtensionGroups},
    {"d3p", TriedOn::ExtensionGroups},
    {"ppmd4", TriedOn::ExtensionGroups},
    {"jpg7", TriedOn::ExtensionGroups},
    {"def", TriedOn::ExtensionGroups},
    {"lzma2", TriedOn::ExtensionGroups},
    {"lzmamyx", TriedOn::ExtensionGroups},
    {"lzma2myx", TriedOn::ExtensionGroups},
    {"jpg72", TriedOn::ExtensionGroups},
    {"lzma_rep_8192_dict_p_lzp", TriedOn::ExtensionGroups},
    {"ppmd32_rep_8192_dict_p_lzp", TriedOn::ExtensionGroups},
    {"d4", TriedOn::ExtensionGroups},
    {"d4p", TriedOn::ExtensionGroups},
    {"d3", TriedOn::ExtensionGroups},
    {"ppmd10", TriedOn::ExtensionGroups},
    {"ppmd12", TriedOn::ExtensionGroups},
    {"ppmd16", TriedOn::ExtensionGroups},
    {"ppmd24", TriedOn::ExtensionGroups},
    {"ppmd20", TriedOn::ExtensionGroups},
    {"ppmd28", TriedOn::ExtensionGroups},
    {"rep_8192", TriedOn::ExtensionGroups},
    {"rep_8192_dict", TriedOn::ExtensionGroups},
    {"rep_8192_dict_p_lzp", TriedOn::ExtensionGroups},
    {"grzip_m2", TriedOn::ExtensionGroups},
    {"lzmahc4", TriedOn::ExtensionGroups},
    {"bcj11", TriedOn::ExtensionGroups},
    {"bcj12", TriedOn::ExtensionGroups},
    {"bcj21", TriedOn::ExtensionGroups},
    {"bcj22", TriedOn::ExtensionGroups},
    {"d8", TriedOn::ExtensionGroups},
    {"d16", TriedOn::ExtensionGroups},
    {"d32", TriedOn::ExtensionGroups},
    {"b2", TriedOn::ExtensionGroups},
    {"lz01", TriedOn::ExeGroup},
    {"lz02", TriedOn::ExeGroup},
    {"lz03", TriedOn::ExeGroup},
    {"lz04", TriedOn::ExeGroup},
    {"lz05", TriedOn::ExeGroup},
    {"lz06", TriedOn::ExeGroup},
    {"lz07", TriedOn::ExeGroup},
    {"lz08", TriedOn::ExeGroup},
    {"lz09", TriedOn::ExeGroup},
    {"exe_razor", TriedOn::ExeGroup},
    {"exe_tpaq", TriedOn::ExeGroup},
    {"exe_tpaqx", TriedOn::ExeGroup},
    {"exe_lpaq8", TriedOn::ExeGroup},
    {"exe_paq8px", TriedOn::ExeGroup},
    {"exe_fp8", TriedOn::ExeGroup},
    {"exe_zpaq_m1", TriedOn::ExeGroup},
    {"exe_zpaq_m2", TriedOn::ExeGroup},
    {"exe_zpaq_m3", TriedOn::ExeGroup},
    {"exe_zpaq_m4", TriedOn::ExeGroup},
    {"exe_zpaq_m5", TriedOn::ExeGroup},
    {"exe_mcm084_max", TriedOn::ExeGroup},
    {"exe_mcm084_high", TriedOn::ExeGroup},
    {"exe_mcm084_mid", TriedOn::ExeGroup},
    {"exe_mcm084_fast", TriedOn::ExeGroup},
    {"exe_mcm083_max", TriedOn::ExeGroup},
    {"exe_mcm083_high", TriedOn::ExeGroup},
    {"exe_mcm083_mid", TriedOn::ExeGroup},
    {"exe_mcm083_fast", TriedOn::ExeGroup},
    {"lz2", TriedOn::ExeGroup},
    {"copy", TriedOn::ExtensionGroups},
    {"bt2", TriedOn::ExtensionGroups},
    {"bt3", TriedOn::ExtensionGroups},
    {"d2", TriedOn::ExtensionGroups},
    {"mxg", TriedOn::ExtensionGroups},
    {"mxg2", TriedOn::ExtensionGroups},
    {"mxge", TriedOn::ExtensionGroups},
    {"mxge2", TriedOn::ExtensionGroups},
    {"mxlz", TriedOn::ExtensionGroups},
    {"mxlze2", TriedOn::ExtensionGroups},
    {"rep", TriedOn::Both},
    {"knz_cm_bwts", TriedOn::ExtensionGroups},
    {"mcm084_max", TriedOn::ExtensionGroups},
    {"mcm084_high", TriedOn::ExtensionGroups},
    {"mcm084_mid", TriedOn::ExtensionGroups},
    {"mcm084_fast", TriedOn::ExtensionGroups},
    {"mcm083_max", TriedOn::ExtensionGroups},
    {"mcm083_high", TriedOn::ExtensionGroups},
    {"mcm083_mid", TriedOn::ExtensionGroups},
    {"mcm083_fast", TriedOn::ExtensionGroups},
    {"lzp_L4", TriedOn::ExtensionGroups},
    {"zpaq_m5", TriedOn::ExtensionGroups},
    {"zpaq_m4", TriedOn::ExtensionGroups},
    {"zpaq_m3", TriedOn::ExtensionGroups},
    {"zpaq_m2", TriedOn::ExtensionGroups},
    {"zpaq_m1", TriedOn::ExtensionGroups},
    {"paq8px", TriedOn::ExtensionGroups},
    {"lpaq8", TriedOn::ExtensionGroups},
    {"fp8", TriedOn::ExtensionGroups},
    {"razor", TriedOn::ExtensionGroups},
    {"mm1_lzma", TriedOn::ExtensionGroups},
    {"mm_lzma008", TriedOn::ExtensionGroups},
}};
// clang-format on

// Index of a tag in MethodTags; -1 when it is not a tag.
constexpr int TagIndex(std::string_view tag)
{
    for (size_t i = 0; i < MethodTags.size(); ++i)
        if (MethodTags[i].tag == tag)
            return int(i);
    return -1;
}

} // namespace shared
