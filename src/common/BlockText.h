#pragma once

#include <QByteArray>
#include <QString>

// A block's bytes as the panes show them: UTF-8, invalid sequences as U+FFFD, and nothing from
// the first zero byte on (the hex line and the forwarded block still carry every byte).
QString BlockText(const QByteArray& block);
