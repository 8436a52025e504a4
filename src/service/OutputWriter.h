#pragma once

#include "service/OutputEntry.h"

#include <QString>
#include <chrono>
#include <memory>
#include <thread>

// Writes entries to a descriptor (standard output or error) from a thread of its own, with
// plain blocking writes: a reader that stops reading (a full pipe, a stopped terminal) holds
// only that thread. The relay's thread hands entries to a bounded queue and never waits; what
// does not fit is dropped, and once the queue has drained one line says how many lines were.
// A write that fails for good (no reader left, a closed descriptor) ends the writing without a
// word: there is nowhere left to say it, and the relay goes on.
class OutputWriter final {
public:
    // streamName names the descriptor in the line about dropped lines ("standard output").
    OutputWriter(int descriptor, qsizetype boundBytes, const QString& streamName);
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;
    OutputWriter(OutputWriter&&) = delete;
    OutputWriter& operator=(OutputWriter&&) = delete;

    void write(OutputEntry entry);
    // A message of the program's own, stamped now.
    void writeMessage(const QString& message);

    // Writes what waits and ends the thread. A reader that still does not read after the grace
    // keeps what it has not read: the thread is left behind, blocked, and ends with the process.
    void finish(std::chrono::milliseconds grace);

private:
    struct Shared;

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
