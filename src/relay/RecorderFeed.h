#pragma once

class Recorder;
class RelayEvents;

// Hands every traffic event of the relay to the recorder as its record, in the order the
// events come. Made before anything that emits events from inside an event's handlers (the
// faults), so that the records keep the order in which things happened.
void FeedRecorder(RelayEvents& events, Recorder& recorder);
