#pragma once

// The scheduler's policies that the program's threads run under.
// - Normal: a thread takes a processor as soon as it wakes, when its turn is due.
// - Batch: a thread keeps its share of the processors but never takes one from another
//   thread when it wakes; it waits for the next tick instead.
// The window's thread runs as Batch, so that a pane's cycle falling due or a repaint never
// cuts into the relay's thread or its peers in the middle of an exchange; the relay's thread
// runs as Normal, whatever the thread that started it.
enum class ThreadScheduling { Normal, Batch };

// Puts the calling thread under the policy. A refusal is only warned of: the thread then
// keeps the policy it had, which costs the relay some latency and nothing else.
void ScheduleCallingThread(ThreadScheduling scheduling);
