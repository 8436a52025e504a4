#pragma once

#include "relay/RelayOutput.h"

class OutputWriter;

// The relay's output as the headless service shows it: every pane line on standard output,
// stamped with the time it was made and its side. Peer captions and titles are not printed.
class ConsoleOutput final : public RelayOutput {
public:
    // writer: standard output's writer; null prints nothing (--quiet).
    explicit ConsoleOutput(OutputWriter* writer) : m_writer(writer) {}

    void appendLine(Pane pane, const QString& text) override;
    void appendBlock(Pane pane, const QString& prefix, const QByteArray& block,
                     BlockForm form) override;
    void showPeer(Pane pane, const QString& caption) override;
    void showTitle(const QString& title) override;

private:
    OutputWriter* m_writer;
};
