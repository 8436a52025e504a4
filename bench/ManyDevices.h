#pragma once

class Scenario;

// Many devices connect at once, each sends one 64-byte block and stays connected. Through a
// fresh relay (hex display on): the round trip of a lone device's block before the others come,
// the time until every block has reached the server, the relay's memory with all connected, the
// round trip of one device's block while the others are idle; then all leave at once, and the
// relay must stay up with none of them left in its list. The same crowd straight to a server of
// its own shows what the system itself takes.
void MeasureManyDevices(Scenario& scenario);
