#include "shared/runtable.h"

#include "shared/seams.h"
#include "shared/state.h"

#include <functional>
#include <string_view>

namespace shared {
namespace {

// What a value function gets: the param after the colon ({Name:param}) and
// the tag of the row being expanded.
struct ValueContext {
    std::string_view param;
    std::string_view rowTag;
};

using ValueFn = QStringList (*)(const ValueContext&);

QStringList One(const QString& text) { return {text}; }

QString ThreadWord() { return shared::RunOptions().On(shared::Switch::SingleThread) ? QStringLiteral("-mt1") : QStringLiteral("-mt2"); }

QString GrzipThreadsText() { return QString::number(shared::RunOptions().Count(shared::Number::GrzipThreads)); }

// The tag a per-tag value names: its param, or else the row's own tag.
int TagOf(const ValueContext& c) { return TagIndex(c.param.empty() ? c.rowTag : c.param); }

struct ValueRow {
    std::string_view name;
    ValueFn fn;
};

// Every named value of the run tables. Switch words read their controls at
// the moment a run is built.
// clang-format off
constexpr ValueRow kValues[] = {
    // method heads, rebuilt per item
    {"RepPrefix",            [](const ValueContext&) { return One(RepPrefix); }},
    {"RepL8192Prefix",       [](const ValueContext&) { return One(RepL8192Prefix); }},
    {"RepTail",              [](const ValueContext&) { return One(RepTail); }},
    {"PrecompRepPrefix",     [](const ValueContext&) { return One(PrecompRepPrefix); }},
    {"DictLzpHead",          [](const ValueContext&) { return One(QString::fromLatin1(DictLzpHead)); }},
    // switches shared by most packing runs
    {"CommonArcSwitches",    [](const ValueContext&) {
         return QStringList{"-r", "-t", "-ep1", "-di", "-lc" + MemLimitCompress + "mb",
                            "-ld" + MemLimitDecompress + "mb"};
     }},
    {"ThreadSwitch",         [](const ValueContext&) { return One(ThreadWord()); }},
    {"GrzipThreadSwitch",    [](const ValueContext&) {
         return One(shared::RunOptions().On(shared::Switch::SingleThread) ? QStringLiteral("-mt1") : "-mt" + GrzipThreadsText());
     }},
    {"GrzipThreads",         [](const ValueContext&) { return One(GrzipThreadsText()); }},
    {"ZpaqThreads",          [](const ValueContext&) { return One(QString::number(shared::RunOptions().Count(shared::Number::ZpaqThreads))); }},
    {"SevenZipThreadSwitch", [](const ValueContext&) {
         return One(shared::RunOptions().On(shared::Switch::SingleThread) ? QStringLiteral("-mmt1") : QStringLiteral("-mmt2"));
     }},
    // setting words
    {"LzmaDict",             [](const ValueContext&) { return One(LzmaDict); }},
    {"LzmaWordSize",         [](const ValueContext&) { return One(LzmaWordSize); }},
    {"PpmdMem",              [](const ValueContext&) { return One(PpmdMem); }},
    {"PpmdOrder",            [](const ValueContext&) { return One(PpmdOrder); }},
    {"MemLimitCompress",     [](const ValueContext&) { return One(MemLimitCompress); }},
    {"MemLimitDecompress",   [](const ValueContext&) { return One(MemLimitDecompress); }},
    {"RepDictMb",            [](const ValueContext&) { return One(RepDictMb); }},
    // the item's files
    {"TempBaseName",         [](const ValueContext&) { return One(TempBaseName); }},
    {"ExtractDir",           [](const ValueContext&) { return One(ExtractDir); }},
    {"AbsExtractDir",        [](const ValueContext&) { return One(AbsExtractDir); }},
    {"AbsExtractDirMask",    [](const ValueContext&) { return One(AbsExtractDirMask); }},
    {"CurrentItemPath",      [](const ValueContext&) { return One(CurrentItemPath); }},
    {"TrialArchive",         [](const ValueContext&) { return One(TrialArchive); }},
    {"MasterListFile",       [](const ValueContext&) { return One(MasterListFile); }},
    {"GroupListFile",        [](const ValueContext&) { return One(GroupListFile); }},
    {"ExeGroupListFile",     [](const ValueContext&) { return One(ExeGroupListFile); }},
    {"GroupIndex",           [](const ValueContext&) { return One(QString::number(GroupIndex)); }},
    {"GroupCount",           [](const ValueContext&) { return One(QString::number(GroupCount)); }},
    // per-tag names: {ExtTrialArchive} is the row's own, {ExtTrialArchive:rep} another's
    {"ExtTrialArchive",      [](const ValueContext& c) { return One(ExtTrialArchive.at(size_t(TagOf(c)))); }},
    {"MethodListFile",       [](const ValueContext& c) { return One(MethodListFile.at(size_t(TagOf(c)))); }},
    // caption denominators
    {"TrialTotal",           [](const ValueContext&) { return One(QString::number(TrialTotal)); }},
    {"ExeTrialTotal",        [](const ValueContext&) { return One(QString::number(ExeTrialTotal)); }},
    // values chosen or tuned during the item
    {"ExeFilter",            [](const ValueContext&) { return One(ExeFilter); }},
    {"LzmaBestWordSize",     [](const ValueContext&) { return One(LzmaBestWordSize); }},
    {"LzmaMatchCycles",      [](const ValueContext&) { return One(LzmaMatchCycles); }},
    {"Lz2BestWordSize",      [](const ValueContext&) { return One(Lz2BestWordSize); }},
    {"Lz02BestWordSize",     [](const ValueContext&) { return One(Lz02BestWordSize); }},
    // the delta stage of the tuned lzma, lz2 and lz02 finals: "+delta" or nothing
    {"LzmaDelta",            [](const ValueContext&) { return One(LzmaDeltaOn == 1 ? QStringLiteral("+delta") : QString()); }},
    {"Lz2Delta",             [](const ValueContext&) { return One(Lz2DeltaOn == 1 ? QStringLiteral("+delta") : QString()); }},
    {"Lz02Delta",            [](const ValueContext&) { return One(Lz02DeltaOn == 1 ? QStringLiteral("+delta") : QString()); }},
};
// clang-format on

bool NeedsTag(std::string_view name) { return name == "ExtTrialArchive" || name == "MethodListFile"; }

} // namespace

bool LookupValue(std::string_view name, std::string_view param, std::string_view rowTag, QStringList* out)
{
    for (const ValueRow& row : kValues) {
        if (row.name != name)
            continue;
        const ValueContext context{param, rowTag};
        if (NeedsTag(name) && TagOf(context) < 0)
            return false; // no such tag: a bug in the table
        *out = row.fn(context);
        return true;
    }
    return false;
}

} // namespace shared
