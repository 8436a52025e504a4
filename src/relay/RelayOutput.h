#pragma once

#include "common/BlockText.h"

#include <QByteArray>
#include <QString>

// The relay's two panes: the device pane (what devices sent, and the link's absence) and the
// cloud pane (what the server sent, and the link's events).
enum class Pane { Device, Cloud };

// Where the relay's pane lines go. The window shows them in its panes and labels; the headless
// service prints them. Everything leaves as a value, so an implementation may hand it on to
// another thread; the relay never waits for what it shows.
class RelayOutput {
public:
    RelayOutput() = default;
    virtual ~RelayOutput() = default;
    RelayOutput(const RelayOutput&) = delete;
    RelayOutput& operator=(const RelayOutput&) = delete;
    RelayOutput(RelayOutput&&) = delete;
    RelayOutput& operator=(RelayOutput&&) = delete;

    // One line; CR LF, LF and CR inside it start lines of their own.
    virtual void appendLine(Pane pane, const QString& text) = 0;
    // The prefix followed by the block's bytes as text or as hexadecimal digits.
    virtual void appendBlock(Pane pane, const QString& prefix, const QByteArray& block,
                             BlockForm form) = 0;
    // The caption above the pane that names its peer.
    virtual void showPeer(Pane pane, const QString& caption) = 0;
    // A start sets the window caption and the application title to this text.
    virtual void showTitle(const QString& title) = 0;
};
