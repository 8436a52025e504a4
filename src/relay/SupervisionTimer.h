#pragma once

#include <QTimer>

// The core's supervision: its first tick makes the start, every tick re-opens a listener that
// has closed. It remembers whether the first start has been made.
class SupervisionTimer final : public QTimer {
    Q_OBJECT

public:
    using QTimer::QTimer;

    bool firstStartMade() const { return m_firstStartMade; }
    void setFirstStartMade(bool made) { m_firstStartMade = made; }

private:
    bool m_firstStartMade = false;
};
