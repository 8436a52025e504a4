#include "relay/FaultEngine.h"

#include "fault/FaultLine.h"
#include "relay/FaultActs.h"
#include "relay/FaultEngineParts.h"

#include <utility>

// Changing a fault is one step, so that a line that is refused changes nothing, and one that is
// taken changes no more than its values ask for. A fault that stays of its kind keeps its place,
// its counts and its draws: what it holds stays held while its new values still hold it, and the
// blocks that come take its new values. Only a fault that becomes another kind, or a link down
// that turns between steady and flapping, ends and starts again.

namespace {

bool startsAnew(const FaultSpec& before, const FaultSpec& after) {
    return before.kind != after.kind ||
           (after.kind == FaultKind::LinkDown && before.flaps() != after.flaps());
}

} // namespace

void FaultEngine::replace(const QString& name, const QString& line) {
    Fault& fault = require(name);
    const FaultSpec replacement = ParseFaultLine(line, name);
    requireFreeName(replacement, &fault);
    if (startsAnew(fault.definition, replacement)) {
        leaveEffect(fault);
        if (fault.definition.kind != replacement.kind)
            fault.acted = 0;
        fault.definition = replacement;
        if (replacement.enabled)
            enterEffect(fault);
    } else if (!replacement.enabled) {
        leaveEffect(fault);
        fault.definition = replacement;
    } else if (!fault.inEffect) {
        fault.definition = replacement;
        enterEffect(fault);
    } else {
        changeInEffect(fault, replacement);
    }
    emit changed();
}

// A duration or a cut's time that changed counts from now; a flapping link's phases take their
// new times as they come.
void FaultEngine::changeInEffect(Fault& fault, const FaultSpec& replacement) {
    const FaultSpec before = std::exchange(fault.definition, replacement);
    if (before.durationMs != replacement.durationMs)
        armDuration(fault);
    switch (replacement.kind) {
    case FaultKind::LinkDown:
        return;
    case FaultKind::RefuseDevices:
        if (refusingDevices())
            m_acts.stopListening();
        else
            stopRefusing();
        return;
    default:
        rematch(fault);
        if (before.afterMs != replacement.afterMs)
            rearmEnds(fault);
        settlePipes();
    }
}
