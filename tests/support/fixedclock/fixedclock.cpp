// Preloaded into the archivers a test starts (LD_PRELOAD), so that the time
// an archive records as its time of writing is one fixed instant, and two
// runs of the same trial give the same bytes whenever they are made.
#include <dlfcn.h>
#include <time.h>

namespace {

// 2026-01-01 00:00:00 UTC, in seconds since 1970.
constexpr time_t kFixedSeconds = 1767225600;

using ClockGetTime = int (*)(clockid_t, struct timespec*);

} // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* ts)
{
    if (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) {
        ts->tv_sec = kFixedSeconds;
        ts->tv_nsec = 0;
        return 0;
    }
    static const ClockGetTime real = reinterpret_cast<ClockGetTime>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real ? real(clock, ts) : -1;
}
