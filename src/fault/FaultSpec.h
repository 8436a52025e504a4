#pragma once

#include <QString>
#include <QtGlobal>

// The most faults set at once: the list, the settings file's keys and every front end share it.
inline constexpr int kMaxFaults = 64;

// What a fault does to the traffic it acts on.
enum class FaultKind {
    Latency,       // each block goes on after a delay
    Bandwidth,     // at most a rate, smoothly
    Slicer,        // each block goes on in pieces with gaps between them
    Hold,          // nothing goes on until the hold ends
    Cut,           // the connection ends in order at a time or byte count
    Reset,         // the connection is reset at a time or byte count
    LinkDown,      // the upstream link is closed and may not re-open
    RefuseDevices, // new devices are refused, or accepted and closed at once
    Corrupt        // bytes of every Nth block are flipped
};

// The connections a fault acts on.
enum class FaultScope {
    Link, // the upstream link's connection
    AllDevices,
    OneDevice // a device named by address, address:port or connection number
};

// The ways through the relay a fault acts on.
enum class FaultDirection { TowardServer, TowardDevice, Both };

// How a refusing listener treats new devices.
enum class RefuseMode { Refuse, AcceptAndClose };

// One device, as a fault names it: its address, its address and port, or its connection number.
struct DeviceSelector {
    QString address;
    quint16 port = 0;         // 0: any port
    quint64 connectionId = 0; // set: this connection alone, address and port unused

    bool operator==(const DeviceSelector&) const = default;
};

// A fault as the user sets it. Times are milliseconds, rates kB/s (1,000 bytes a second).
struct FaultSpec {
    QString name;
    FaultKind kind = FaultKind::Latency;
    FaultScope scope = FaultScope::AllDevices;
    DeviceSelector device;
    FaultDirection direction = FaultDirection::Both;
    // The chance that the fault acts on a connection, drawn once per connection.
    double probability = 1.0;
    bool enabled = true;

    qint64 delayMs = 0;        // latency
    qint64 jitterMs = 0;       // latency: the delay varies by up to this either way
    qint64 rateKBps = 0;       // bandwidth
    qint64 sizeBytes = 0;      // slicer: the size of a piece...
    qint64 variationBytes = 0; // ...give or take this
    qint64 gapMs = 0;          // slicer: between pieces
    qint64 durationMs = 0;     // hold, link down, refuse devices: 0 until removed
    qint64 afterMs = 0;        // cut, reset: once this long has passed (0: not by time)...
    qint64 afterBytes = 0;     // ...or this many bytes went on (0: not by bytes)
    qint64 downMs = 0;         // link down, flapping: down this long...
    qint64 upMs = 0;           // ...then up this long, again and again
    RefuseMode refuseMode = RefuseMode::Refuse;
    qint64 everyNth = 0;  // corrupt: every Nth block...
    qint64 flipBytes = 0; // ...has this many bytes flipped

    bool actsOnTraffic() const;
    bool actsToward(FaultDirection way) const;
    // Flapping: down and up again and again.
    bool flaps() const { return downMs > 0; }

    bool operator==(const FaultSpec&) const = default;
};
