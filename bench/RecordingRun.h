#pragma once

class Scenario;

// The relay with its recorder on (a `[Recording]` section in its settings file): throughput each
// way beside socat with the same amount, then, with the relay ended as a system shutdown would
// end it, the record read back: both files written, and the capture followed with tshark giving
// every byte that passed, both legs, both ways. Skipped with a note when the program writes no
// record.
void MeasureRecording(Scenario& scenario);
