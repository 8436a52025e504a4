#include "ui/FontFallbackWarmUp.h"

#include <QPlainTextDocumentLayout>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <memory>

namespace {

constexpr int kPatience = 120000;

// One letter of each script that Qt will only draw with a font that can shape it: Syriac,
// Thaana, Devanagari, Bengali, Gurmukhi, Gujarati, Oriya, Tamil, Telugu, Kannada, Malayalam,
// Sinhala, Khmer and N'Ko.
const QString kShapedScripts = QStringLiteral("ܐ ހ क ক ਕ ક କ க క ಕ ക ක ក ߊ");

int g_facesTurnedDown = 0;
QtMessageHandler g_previousHandler = nullptr;

// Qt warns of each face it opened for a script and let go again, which is the search that the
// warm-up takes out of the panes' way.
void countFacesTurnedDown(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
    if (message.contains(QLatin1String("OpenType support missing"))) {
        ++g_facesTurnedDown;
        return;
    }
    g_previousHandler(type, context, message);
}

// Counts the faces turned down while it lives; the test library sets its own handler for each
// test function.
class FacesTurnedDown {
    Q_DISABLE_COPY_MOVE(FacesTurnedDown)

public:
    FacesTurnedDown() {
        g_facesTurnedDown = 0;
        g_previousHandler = qInstallMessageHandler(countFacesTurnedDown);
    }
    ~FacesTurnedDown() { qInstallMessageHandler(g_previousHandler); }
    int count() const { return g_facesTurnedDown; }
    void reset() { g_facesTurnedDown = 0; }
};

QFont paneFont(int pixelSize) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(pixelSize);
    return font;
}

// A document laid out as a pane lays out its lines.
void layOutAll(QTextDocument& document) {
    document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
    for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next())
        document.documentLayout()->blockBoundingRect(block);
}

} // namespace

class tst_FontWarmUp : public QObject {
    Q_OBJECT

private slots:
    void paneLayoutsAfterwardsSearchNoFont();
    void goesStepByStepAndLeavesThePatternAlone();
};

// Each case has a font of its own size: what one warm-up found serves only its font.
void tst_FontWarmUp::paneLayoutsAfterwardsSearchNoFont() {
    QTextDocument pattern;
    pattern.setDefaultFont(paneFont(15));
    FontFallbackWarmUp warmUp(pattern, nullptr);
    FacesTurnedDown faces;
    warmUp.start();
    QTRY_VERIFY_WITH_TIMEOUT(warmUp.isFinished(), kPatience);
    if (faces.count() == 0)
        QSKIP("every script here has a font that shapes it, so no search is left to see");

    faces.reset();
    std::unique_ptr<QTextDocument> pane(pattern.clone());
    pane->setPlainText(kShapedScripts);
    layOutAll(*pane);
    QCOMPARE(faces.count(), 0);

    QTextDocument otherFont;
    otherFont.setDefaultFont(paneFont(17));
    otherFont.setPlainText(kShapedScripts);
    layOutAll(otherFont);
    QVERIFY2(faces.count() > 0, "a font the warm-up did not meet is searched for");
}

void tst_FontWarmUp::goesStepByStepAndLeavesThePatternAlone() {
    QTextDocument pattern;
    pattern.setDefaultFont(paneFont(13));
    pattern.setPlainText(QStringLiteral("mmDebug\nअ"));
    FontFallbackWarmUp warmUp(pattern, nullptr);
    // Keeps Qt's warnings of the faces it turns down out of the log.
    const FacesTurnedDown quiet;
    warmUp.start();
    bool called = false;
    bool finishedWhenCalled = true;
    QTimer::singleShot(0, this, [&] {
        called = true;
        finishedWhenCalled = warmUp.isFinished();
    });
    QTRY_VERIFY_WITH_TIMEOUT(warmUp.isFinished(), kPatience);
    QVERIFY(called);
    QVERIFY2(!finishedWhenCalled, "a call queued after the start waited for the whole warm-up");
    QCOMPARE(pattern.toPlainText(), QStringLiteral("mmDebug\nअ"));
    QCOMPARE(pattern.blockCount(), 2);
}

QTEST_MAIN(tst_FontWarmUp)
#include "tst_fontwarmup.moc"
