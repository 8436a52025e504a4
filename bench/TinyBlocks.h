#pragma once

class Scenario;

// A device that sends 16-byte messages, each by a send call of its own with Nagle's algorithm
// off. First for a while toward a server that reads: messages per second through socat and
// through the relay with the hex display off and on. Then a fixed amount, at a pace a relay can
// follow message by message, toward a server that reads nothing for a few seconds and then
// everything: every byte delivered, and the peak memory of socat and of a fresh relay each way
// of the hex display.
void MeasureTinyBlocks(Scenario& scenario);
