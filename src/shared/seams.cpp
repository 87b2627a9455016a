#include "shared/seams.h"

#include <stdexcept>

namespace shared {
namespace {

// The run's seams; the worker's entry sets them before its first step and
// puts them back after its last.
const Options* runOptions = nullptr;
Progress* runProgress = nullptr;

} // namespace

const Options& RunOptions()
{
    if (!runOptions)
        throw std::logic_error("no options installed for the run");
    return *runOptions;
}

Progress& RunProgress()
{
    if (!runProgress)
        throw std::logic_error("no progress installed for the run");
    return *runProgress;
}

SeamsScope::SeamsScope(const Options& options, Progress& progress)
    : previousOptions_(runOptions), previousProgress_(runProgress)
{
    runOptions = &options;
    runProgress = &progress;
}

SeamsScope::~SeamsScope()
{
    runOptions = previousOptions_;
    runProgress = previousProgress_;
}

} // namespace shared
