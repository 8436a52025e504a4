/*
 * Lays out a hidden text of many scripts, so that the fonts for them are looked up before real
 * text needs them. start arms a timer, and each timeout lays out one line of a copy of the pattern
 * document, leaving the event loop free in between.
 */
#include "ui/FontFallbackWarmUp.h"

#include <QPlainTextDocumentLayout>
#include <QTextDocument>

namespace {

constexpr char32_t kFirstNonAscii = 0x80;
constexpr char32_t kPlaneEnd = 0x10000;

// A lone surrogate is half a character, and private-use codes have no agreed shape.
bool worthShowing(QChar character) {
    return !character.isSurrogate() && character.isPrint() &&
           character.category() != QChar::Other_PrivateUse;
}

// Every printable character above ASCII, kCharactersPerLine to a line.
QString everyScript() {
    QString text;
    qsizetype onLine = 0;
    // The counter is wider than 16 bits because it must reach 0x10000 for the loop to end.
    for (char32_t code = kFirstNonAscii; code < kPlaneEnd; ++code) {
        const QChar character(static_cast<char16_t>(code));
        if (!worthShowing(character))
            continue;
        // The break comes before the character that would overflow the line, so the text never
        // ends in an empty line.
        if (onLine == FontFallbackWarmUp::kCharactersPerLine) {
            text += QLatin1Char('\n');
            onLine = 0;
        }
        text += character;
        ++onLine;
    }
    return text;
}

} // namespace

FontFallbackWarmUp::FontFallbackWarmUp(const QTextDocument& pattern, QObject* parent)
    : QObject(parent), m_pattern(&pattern) {
    m_step.setSingleShot(true);
    connect(&m_step, &QTimer::timeout, this, &FontFallbackWarmUp::layOutNextLine);
}

void FontFallbackWarmUp::start() {
    m_step.start(0);
}

void FontFallbackWarmUp::prepareCopy() {
    m_copy = m_pattern->clone(this);
    // This layout works out a block only when asked for it. It is set before the text, which the
    // default layout would otherwise process in one go.
    m_copy->setDocumentLayout(new QPlainTextDocumentLayout(m_copy));
    m_copy->setPlainText(everyScript());
    m_next = m_copy->firstBlock();
}

// The copy stays, emptied: its font keeps what the warm-up found in the font cache.
void FontFallbackWarmUp::layOutNextLine() {
    if (!m_copy) {
        if (!m_pattern) {
            m_finished = true;
            return;
        }
        prepareCopy();
    }
    // Called for its side effect: asking for the size forces the line to be laid out.
    m_copy->documentLayout()->blockBoundingRect(m_next);
    m_next = m_next.next();
    if (m_next.isValid()) {
        m_step.start(0);
        return;
    }
    m_copy->clear();
    m_finished = true;
}
