#include "BuiltPaths.h"
#include "settings/IniFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The documents whose settings examples users paste into their files.
const QStringList kDocuments{QStringLiteral("README.md"), QStringLiteral("docs/reference.md")};

// An ```ini block of a document, with the number of its first line in the document.
struct SettingsExample {
    int firstLine = 0;
    QStringList lines;
};

QList<SettingsExample> settingsExamples(const QString& document) {
    QFile file(BuiltPaths::sourceFolder() + QLatin1Char('/') + document);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QList<SettingsExample> examples;
    bool inside = false;
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QString fence = lines.at(index).trimmed();
        if (!inside && fence == QStringLiteral("```ini")) {
            inside = true;
            examples.append(SettingsExample{static_cast<int>(index) + 2, {}});
        } else if (inside && fence.startsWith(QStringLiteral("```"))) {
            inside = false;
        } else if (inside) {
            examples.last().lines.append(lines.at(index));
        }
    }
    return examples;
}

// What the value written on a key's line is to a reader of the file: without the blanks around
// it and without one pair of matching quotes around the rest.
QString writtenValue(const QString& afterEquals) {
    const QString value = afterEquals.trimmed();
    const bool quoted = value.size() >= 2 &&
                        (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
                        value.back() == value.front();
    return quoted ? value.sliced(1, value.size() - 2) : value;
}

} // namespace

// Every settings example of the documents, pasted into a settings file, gives the program the
// values it shows: no comment written after a value ends up in it.
class tst_ReadmeSettings : public QObject {
    Q_OBJECT

private slots:
    void documentsHoldSettingsExamples_data();
    void documentsHoldSettingsExamples();
    void pastedExampleGivesEveryValueAsWritten_data();
    void pastedExampleGivesEveryValueAsWritten();
};

void tst_ReadmeSettings::documentsHoldSettingsExamples_data() {
    QTest::addColumn<QString>("document");

    for (const QString& document : kDocuments)
        QTest::newRow(qPrintable(document)) << document;
}

// A document that moved or lost its examples would leave the table below empty, and pass.
void tst_ReadmeSettings::documentsHoldSettingsExamples() {
    QFETCH(QString, document);
    const QList<SettingsExample> examples = settingsExamples(document);
    QVERIFY(!examples.isEmpty());
    for (const SettingsExample& example : examples)
        QVERIFY2(example.lines.join(QString()).contains(QLatin1Char('=')),
                 qPrintable(QString::number(example.firstLine)));
}

void tst_ReadmeSettings::pastedExampleGivesEveryValueAsWritten_data() {
    QTest::addColumn<QString>("example");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    for (const QString& document : kDocuments) {
        for (const SettingsExample& example : settingsExamples(document)) {
            const QString text = example.lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
            QString section;
            for (qsizetype index = 0; index < example.lines.size(); ++index) {
                const QString line = example.lines.at(index).trimmed();
                if (line.startsWith(QLatin1Char('['))) {
                    section = line.sliced(1).section(QLatin1Char(']'), 0, 0).trimmed();
                    continue;
                }
                const qsizetype equals = line.indexOf(QLatin1Char('='));
                if (line.startsWith(QLatin1Char(';')) || equals < 0)
                    continue;
                const QString key = line.first(equals).trimmed();
                QTest::addRow("%s:%d [%s] %s", qPrintable(document),
                              example.firstLine + static_cast<int>(index), qPrintable(section),
                              qPrintable(key))
                    << text << section << key << writtenValue(line.sliced(equals + 1));
            }
        }
    }
}

void tst_ReadmeSettings::pastedExampleGivesEveryValueAsWritten() {
    QFETCH(QString, example);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Brivane.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(example.toUtf8()), example.toUtf8().size());
    file.close();

    const QString read = IniSnapshot(path).ReadString(section, key, QStringLiteral("(missing)"));
    QCOMPARE(read, value);
    QVERIFY2(!read.contains(QStringLiteral(" ;")) && !read.contains(QStringLiteral("\t;")),
             qPrintable(read));
}

QTEST_GUILESS_MAIN(tst_ReadmeSettings)
#include "tst_readmesettings.moc"
