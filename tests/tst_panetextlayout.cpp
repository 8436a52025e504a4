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

    void appendAtEnd(const QString& text) {
        QTextCursor cursor(&document);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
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
    QTest::addColumn<QString>("added");
    QTest::addColumn<bool>("kept");
    QTest::newRow("lines after the last, told") << true << "\nshort\nlines" << true;
    QTest::newRow("one line after the last, told") << true << "\nshort" << true;
    QTest::newRow("lines after the last, not told") << false << "\nshort\nlines" << false;
}

// A cleared layout has no lines until something lays the block out again, which a view
// that is never shown does not do.
void tst_PaneTextLayout::linesAfterLastKeepTheLastLayout() {
    QFETCH(bool, told);
    QFETCH(QString, added);
    QFETCH(bool, kept);
    PaneText text;
    const QTextBlock longLine = text.document.firstBlock();
    QVERIFY(longLine.layout()->lineCount() > 1);
    if (told)
        text.layout->expectLinesAfterLast();
    text.appendAtEnd(added);
    QCOMPARE(longLine.layout()->lineCount() > 0, kept);
    QCOMPARE(text.document.blockCount(), static_cast<int>(added.count(QLatin1Char('\n'))) + 1);
}

// After a mix of appends told and edits not told, every line lies where a plain layout of
// the same text puts it, and the document is as tall.
void tst_PaneTextLayout::geometryMatchesAPlainLayout() {
    PaneText text;
    for (int round = 0; round < 20; ++round) {
        text.layout->expectLinesAfterLast();
        text.appendAtEnd(QStringLiteral("\nline %1\n").arg(round) +
                         QString(round * 300, QLatin1Char('B')));
        for (QTextBlock block = text.document.firstBlock(); block.isValid(); block = block.next())
            text.layout->blockBoundingRect(block);
        if (round % 5 == 4) {
            QTextCursor cursor(&text.document);
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(QStringLiteral("typed"));
        }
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
