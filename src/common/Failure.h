#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// A failure that ends the operation where it occurs. Its message is what the user sees when
// the failure leaves an event handler.
class Failure : public std::exception {
public:
    explicit Failure(QString message);

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A text that is not an integer by the integer text rule.
class ConversionError final : public Failure {
public:
    explicit ConversionError(const QString& text);
};

// Runs a step whose expected failures are dropped without a word: the caller goes on with
// its next step.
template <typename Step> void IgnoreFailures(Step&& step) {
    try {
        step();
    } catch (const Failure&) {
    }
}
