#pragma once

#include "common/BlockText.h"

#include <QByteArray>
#include <QString>
#include <optional>

// A line on its way to a pane: a text, or a prefix and a block's bytes, rendered only when the
// line is shown, so lines dropped on the way cost nothing but their bytes. A block shown as
// text keeps only the bytes its text shows, those before the first zero byte. chars and lines
// never fall below what the rendered line takes: a block's text has at most one character per
// byte it keeps, its hex exactly two per byte; CR LF, LF and CR each start a pane line. So the
// bound that queues and panes put on chars also bounds the bytes they hold, and a text line
// of a few characters cut from a large block counts as what it shows, not as the block.
struct PaneLine {
    QString prefix;
    QByteArray block;
    std::optional<BlockForm> form;
    qsizetype chars = 0;
    qsizetype lines = 0;

    static PaneLine ofText(QString text);
    static PaneLine ofBlock(QString prefix, QByteArray block, BlockForm form);

    // The line as the pane shows it, its line breaks as LF.
    QString rendered() const;
};
