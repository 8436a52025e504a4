#include "ui/PaneTextLayout.h"

#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

constexpr int kViewWidth = 420;

// A view that is never shown: it gives the layout its width, and lays nothing out by itself.
void attachToHiddenView(QPlainTextEdit& view, QTextDocument& document) {
    view.resize(kViewWidth, 300);
    view.setWordWrapMode(QTextOption::WrapAnywhere);
    view.setDocument(&document);
}

// A document with a pane's layout holding one long line of hex digits, laid out as a view
// would have laid it out.
struct PaneText {
    QTextDocument document;
    PaneTextLayout* layout = new PaneTextLayout(&document);
    QPlainTextEdit view;

    PaneText() {
        document.setDocumentLayout(layout);
        attachToHiddenView(view, document);
        QTextCursor(&document).insertText(QString(20000, QLatin1Char('A')));
        layout->blockBoundingRect(document.lastBlock());
    }

    // In an edit block, as the pane appends, the layout hears of the change only at its end.
    void appendAtEnd(const QString& text, bool inEditBlock = false) {
        QTextCursor cursor(&document);
        if (inEditBlock)
            cursor.beginEditBlock();
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
        if (inEditBlock)
            cursor.endEditBlock();
    }
};

} // namespace

class tst_PaneTextLayout : public QObject {
    Q_OBJECT

private slots:
    void linesAfterLastKeepTheLastLayout_data();
    void linesAfterLastKeepTheLastLayout();
    void geometryMatchesAPlainLayout();
};

void tst_PaneTextLayout::linesAfterLastKeepTheLastLayout_data() {
    QTest::addColumn<bool>("told");
    QTest::addColumn<bool>("inEditBlock");
    QTest::addColumn<QString>("added");
    QTest::addColumn<bool>("kept");
    QTest::newRow("lines after the last, told") << true << false << "\nshort\nlines" << true;
    QTest::newRow("one line after the last, told") << true << false << "\nshort" << true;
    QTest::newRow("lines after the last, told, in an edit block")
        << true << true << "\nshort\nlines" << true;
    QTest::newRow("lines after the last, not told") << false << false << "\nshort\nlines" << false;
}

// A cleared layout has no lines until something lays the block out again, which a view
// that is never shown does not do.
void tst_PaneTextLayout::linesAfterLastKeepTheLastLayout() {
    QFETCH(bool, told);
    QFETCH(bool, inEditBlock);
    QFETCH(QString, added);
    QFETCH(bool, kept);
    PaneText text;
    const QTextBlock longLine = text.document.firstBlock();
    QVERIFY(longLine.layout()->lineCount() > 1);
    if (told)
        text.layout->expectLinesAfterLast();
    text.appendAtEnd(added, inEditBlock);
    QCOMPARE(longLine.layout()->lineCount() > 0, kept);
    QCOMPARE(text.document.blockCount(), static_cast<int>(added.count(QLatin1Char('\n'))) + 1);
}

// After a mix of appends told (half of them in edit blocks) and edits not told, every line lies
// where a plain layout of the same text puts it, and the document is as tall.
void tst_PaneTextLayout::geometryMatchesAPlainLayout() {
    PaneText text;
    for (int round = 0; round < 20; ++round) {
        text.layout->expectLinesAfterLast();
        text.appendAtEnd(QStringLiteral("\nline %1\n").arg(round) +
                             QString(round * 300, QLatin1Char('B')),
                         round % 2 == 1);
        for (QTextBlock block = text.document.firstBlock(); block.isValid(); block = block.next())
            text.layout->blockBoundingRect(block);
        if (round % 5 == 4)
            text.appendAtEnd(QStringLiteral("typed"));
    }

    QTextDocument plain;
    auto* plainLayout = new QPlainTextDocumentLayout(&plain);
    plain.setDocumentLayout(plainLayout);
    QPlainTextEdit plainView;
    attachToHiddenView(plainView, plain);
    QTextCursor(&plain).insertText(text.document.toPlainText());

    QCOMPARE(plain.blockCount(), text.document.blockCount());
    for (QTextBlock block = text.document.firstBlock(), other = plain.firstBlock(); block.isValid();
         block = block.next(), other = other.next()) {
        QCOMPARE(text.layout->blockBoundingRect(block), plainLayout->blockBoundingRect(other));
        QCOMPARE(block.lineCount(), other.lineCount());
    }
    QCOMPARE(text.layout->documentSize(), plainLayout->documentSize());
}

QTEST_MAIN(tst_PaneTextLayout)
#include "tst_panetextlayout.moc"
