#pragma once
// The options and the progress of the run in progress. The worker's entry
// installs them for the run's length (a test installs its own); the code of
// the road reaches them here.
#include "shared/options.h"
#include "shared/progress.h"

namespace shared {

// Throws std::logic_error when nothing is installed.
const Options& RunOptions();
Progress& RunProgress();

// Installs options and progress while it lives, then puts back the earlier
// ones.
class SeamsScope {
public:
    SeamsScope(const Options& options, Progress& progress);
    ~SeamsScope();
    SeamsScope(const SeamsScope&) = delete;
    SeamsScope& operator=(const SeamsScope&) = delete;

private:
    const Options* previousOptions_;
    Progress* previousProgress_;
};

} // namespace shared
