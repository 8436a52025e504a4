#pragma once

class ControlServer;
class FaultEngine;

// The faults, through the same calls as the faults window:
//   GET /faults                                  the seed, how many act, every fault
//   POST /faults {"line": "latency link ..."}    adds a fault in its line form
//   POST /faults {"name": "F", "enabled": false} switches one off or on
//   DELETE /faults?name=F                        removes one; without a name, all of them
// Each answers with the faults as GET gives them, or 400 saying what is wrong.
void RouteFaultCalls(ControlServer& server, FaultEngine& faults);
