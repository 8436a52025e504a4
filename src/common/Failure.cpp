/*
 * Builds failure messages and keeps a UTF-8 copy that what() can return.
 */
#include "common/Failure.h"

Failure::Failure(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

ConversionError::ConversionError(const QString& text)
    : Failure(QStringLiteral("'%1' is not a valid integer value").arg(text)) {}
