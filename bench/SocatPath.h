#pragma once

#include "Child.h"
#include "Path.h"

// Plain socat between the device and the stand-in, one socat process per pair (without fork
// it serves one connection and ends with it). With a dump file, socat -x writes its hex dump
// of both directions there.
class SocatPath final : public Path {
public:
    explicit SocatPath(std::string dumpPath = {});
    std::string name() const override { return m_dumpPath.empty() ? "socat" : "socat -x"; }
    std::optional<Pair> open(std::string& failure) override;
    void close(Pair& pair) override;
    // The peak resident memory of the socat serving the open pair (VmHWM), in MiB.
    std::optional<double> peakMiB() const;

private:
    std::string m_dumpPath;
    Fd m_listener;
    Fd m_server;
    std::optional<Child> m_socat;
};
