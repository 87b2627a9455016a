#pragma once
// The three "-mc:" switches that runs packing with "-mx" and no chain of their
// own pass, each only when its size test holds. S is SourceSize, P and G the
// PPMD and GRZip limits (PpmdLimitMb, GrzipLimitMb), each option read at its
// test, all compared in 64 bits. In the run tables they are {SizeSwitches}
// (the first form) and {SizeSwitches:second}.
#include <QStringList>

#include <span>
#include <string_view>

namespace shared {

enum class SizeTest {
    PpmdToGrzip, // S > P and S <= G
    AboveGrzip,  // S > G
};
struct SizeSwitchRow {
    SizeTest test;
    std::string_view first;  // runs 1 and 5 of the remainder, the solid runs
    std::string_view second; // run 2 of the remainder
};
std::span<const SizeSwitchRow> SizeSwitchTable();
enum class SizeForm { First, Second };
QStringList SizeSwitches(SizeForm form);

} // namespace shared
