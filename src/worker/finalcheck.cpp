#include "run/externalrun.h"
#include "shared/seams.h"
#include "shared/state.h"
#include "worker/phases.h"

#include <string_view>

namespace worker {
namespace {

// The closing update run: every file of the work folder that no earlier part
// took is added with a fixed method and fixed memory limits.
constexpr std::string_view FinalCheckArgs =
    "a -u --append -r -ep1 -di -lc256mb -ld128mb -m=rep:64mb+lzma:a1:bt4:lc3:lp0:pb2:fb64:d32mb:mc0 "
    "{ThreadSwitch} {TrialArchive} @{MasterListFile}";

} // namespace

void FinalCheckRun()
{
    shared::RunProgress().Step("Final check");
    shared::ExternalRun(shared::ThisItem().arcExe, shared::ExpandArgs(FinalCheckArgs));
    shared::ElapsedTimeUpdate();
}

} // namespace worker
