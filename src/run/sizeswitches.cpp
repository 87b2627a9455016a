#include "run/sizeswitches.h"

#include "run/runtable.h"
#include "shared/seams.h"
#include "shared/state.h"

namespace shared {
namespace {

// One MB of a limit control, in bytes.
constexpr qint64 Megabyte = 1048576;

qint64 LimitBytes(Number limit) { return qint64(RunOptions().Count(limit)) * Megabyte; }

bool Holds(SizeTest test)
{
    const qint64 s = ThisItem().sourceSize;
    switch (test) {
    case SizeTest::PpmdToGrzip:
        return s > LimitBytes(Number::PpmdLimitMb) && s <= LimitBytes(Number::GrzipLimitMb);
    case SizeTest::AboveGrzip:
        return s > LimitBytes(Number::GrzipLimitMb);
    }
    return false;
}

// Text compressors by data size: PPMD up to its limit, GRZip up to its own,
// LZMA beyond both.
// clang-format off
constexpr SizeSwitchRow SizeSwitchRows[] = {
    // test                  first form                                                      second form
    {SizeTest::PpmdToGrzip, "-mc:ppmd/grzip",                                             "-mc:ppmd/grzip:m1"},
    {SizeTest::AboveGrzip,  "-mc:ppmd/lzma:bt4:a1:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}",  "-mc:ppmd/lzma:fb128:bt4:a1:mc0:lc3:lp0:pb2:d32mb"},
    {SizeTest::AboveGrzip,  "-mc:grzip/lzma:bt4:a1:mc0:lc3:lp0:pb2:{LzmaDict}:{LzmaWordSize}", "-mc:grzip/lzma:fb128:bt4:a1:mc0:lc3:lp0:pb2:d32mb"},
};
// clang-format on

} // namespace

std::span<const SizeSwitchRow> SizeSwitchTable() { return SizeSwitchRows; }

QStringList SizeSwitches(SizeForm form)
{
    QStringList args;
    for (const SizeSwitchRow& row : SizeSwitchRows)
        if (Holds(row.test))
            args += ExpandArgs(form == SizeForm::First ? row.first : row.second);
    return args;
}

} // namespace shared
