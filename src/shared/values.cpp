#include "shared/runtable.h"

namespace shared {

// The named values of the run tables. Filled in beside the shared state.
bool LookupValue(std::string_view name, std::string_view param, std::string_view rowTag,
                 QStringList* out)
{
    (void)name; (void)param; (void)rowTag; (void)out;
    return false;
}

} // namespace shared
