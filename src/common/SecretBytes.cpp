#include "common/SecretBytes.h"

#include <string.h>
#include <utility>

namespace {

// A plain memset before the memory is freed may be left out by the compiler as a store nobody
// reads; explicit_bzero never is.
void overwrite(void* data, std::size_t size) {
    ::explicit_bzero(data, size);
}

} // namespace

SecretBytes::SecretBytes(QByteArray bytes) : m_bytes(std::move(bytes)) {}

SecretBytes::~SecretBytes() {
    wipe();
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : m_bytes(std::move(other.m_bytes)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        m_bytes = std::move(other.m_bytes);
    }
    return *this;
}

SecretBytes SecretBytes::FromText(QString text) {
    SecretBytes secret(text.toUtf8());
    // Only a text held by no one else is overwritten in place; data() would copy a shared one.
    if (text.isDetached())
        overwrite(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    return secret;
}

qsizetype SecretBytes::characterCount() const {
    qsizetype count = 0;
    for (const char byte : m_bytes)
        count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

void SecretBytes::wipe() {
    if (m_bytes.isDetached())
        overwrite(m_bytes.data(), static_cast<std::size_t>(m_bytes.size()));
    m_bytes.clear();
}
