/*
 * Stamps each pane line or block with the current time and hands it to the writer as one
 * unformatted entry.
 */
#include "service/ConsoleOutput.h"

#include "common/Microseconds.h"
#include "service/OutputWriter.h"

// An entry without a form is a line, not a block.
void ConsoleOutput::appendLine(Pane pane, const QString& text) {
    if (m_writer)
        m_writer->write({NowMicroseconds(), pane, text, {}, std::nullopt});
}

void ConsoleOutput::appendBlock(Pane pane, const QString& prefix, const QByteArray& block,
                                BlockForm form) {
    if (m_writer)
        m_writer->write({NowMicroseconds(), pane, prefix, block, form});
}

void ConsoleOutput::showPeer(Pane, const QString&) {}

void ConsoleOutput::showTitle(const QString&) {}
