#pragma once

class Scenario;

// The relay with faults in its settings file. One that acts on no connection (a device
// number never given) shows what the faults' path costs when nothing acts: round trips and
// throughput beside the relay without faults. Then the set against the measured: a 50 ms
// latency toward the device (added round trip), a 2,000 kB/s bandwidth (the rate that
// arrives), and stop clicks while a ten-minute latency holds the server's flood back.
void MeasureFaults(Scenario& scenario);
