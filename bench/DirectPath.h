#pragma once

#include "Path.h"

// Nothing in between: the device connects straight to the forwarding-server stand-in.
class DirectPath final : public Path {
public:
    DirectPath();
    std::string name() const override { return "direct"; }
    std::optional<Pair> open(std::string& failure) override;
    void close(Pair& pair) override;

private:
    Fd m_listener;
    Fd m_server;
};
