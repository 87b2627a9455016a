#include "shared/state.h"

#include <stdexcept>

namespace shared {
namespace {

// The road state of the run in progress; the worker's entry sets it before
// its first step and puts it back after its last.
RoadState* road = nullptr;

RoadState& Installed()
{
    if (!road)
        throw std::logic_error("no road state installed for the run");
    return *road;
}

} // namespace

SettingWords& Words()
{
    static SettingWords words;
    return words;
}

QString FailureText(ItemFailure failure, const QString& name)
{
    const QString& text = Words().failureTexts.at(size_t(failure));
    if (text.contains(QLatin1String("%1")))
        return text.arg(name);
    // A reason that names nothing may still carry a detail (a RAR member).
    return name.isEmpty() ? text : text + QStringLiteral(": ") + name;
}

SessionState& Session()
{
    static SessionState session;
    return session;
}

RunState& ThisRun() { return Installed().run; }
ItemState& ThisItem() { return Installed().item; }
GroupState& ThisGroup() { return Installed().group; }

RoadScope::RoadScope(RoadState& state) : previous_(road) { road = &state; }

RoadScope::~RoadScope() { road = previous_; }

} // namespace shared
