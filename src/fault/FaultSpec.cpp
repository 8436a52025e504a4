/*
 * Tells from a fault's kind and direction whether it touches relayed traffic.
 */
#include "fault/FaultSpec.h"

bool FaultSpec::actsOnTraffic() const {
    return kind != FaultKind::LinkDown && kind != FaultKind::RefuseDevices;
}

bool FaultSpec::actsToward(FaultDirection way) const {
    return actsOnTraffic() && (direction == FaultDirection::Both || direction == way);
}
