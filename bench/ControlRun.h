#pragma once

class Scenario;

// The relay with its control interface on (a `[Control]` section in its settings file): the
// round trip of GET /status, the time from a device's block to the answer of a GET /events that
// waits for it (p50, p99), and the throughput device to server with a client polling /events
// all the while beside the same relay without one.
void MeasureControl(Scenario& scenario);
