#pragma once

// What the program sets for itself before it opens any socket:
// - SIGPIPE is ignored, so a write to a peer or a pipe that went away fails with EPIPE and is
//   handled where it happens, instead of ending the program before the record is complete;
// - the soft limit of open descriptors is raised to the hard one. A desktop session gives
//   1,024, which a fleet of devices passes; the devices beyond it would complete their
//   handshake and wait in the system's queue, never taken.
void PrepareProcess();
