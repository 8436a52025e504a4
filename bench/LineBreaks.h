#pragma once

class Scenario;

// A device that sends nothing but line breaks (every byte a pane line of its own): through
// socat, then through a fresh relay with the hex display off and one with it on. Figures: the
// rate, the relay's peak memory once it has laid out what it received, and stop clicks while a
// device floods line breaks.
void MeasureLineBreaks(Scenario& scenario);
