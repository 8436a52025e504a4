#pragma once

#include <QTimer>

// A timer with one integer of state that its owner may keep on it.
class TTimer final : public QTimer {
    Q_OBJECT

public:
    using QTimer::QTimer;

    qint32 Tag() const { return m_tag; }
    void setTag(qint32 tag) { m_tag = tag; }

private:
    qint32 m_tag = 0;
};
