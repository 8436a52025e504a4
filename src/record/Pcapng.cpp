/*
 * Writes pcapng blocks straight into the output buffer. Every block is opened by startBlock,
 * filled with fields and padded options, and closed by finishBlock, which knows the length only
 * then. Packets and text events share appendPacket; a text event puts exported PDU tags before its
 * text and carries no direction. Block fields are little-endian, while the tags inside a text
 * event are big-endian.
 */
#include "record/Pcapng.h"

#include <QtEndian>
#include <cstring>
#include <optional>

namespace Pcapng {

namespace {

constexpr quint32 kSectionHeaderType = 0x0A0D0D0A;
constexpr quint32 kInterfaceDescriptionType = 0x00000001;
constexpr quint32 kEnhancedPacketType = 0x00000006;
constexpr quint32 kByteOrderMagic = 0x1A2B3C4D;

constexpr quint16 kEndOfOptions = 0;
constexpr quint16 kComment = 1;
constexpr quint16 kApplication = 4; // shb_userappl
constexpr quint16 kInterfaceName = 2;
constexpr quint16 kInterfaceDescription = 3;
constexpr quint16 kTimeResolution = 9; // if_tsresol
constexpr quint16 kPacketFlags = 2;    // epb_flags
// The option's value is a negative power of ten, so 6 means units of 10^-6 seconds.
constexpr char kMicroseconds = 6;

// Exported PDU tags, in network byte order.
constexpr quint16 kTagEnd = 0;
constexpr quint16 kTagDissectorName = 12;
constexpr quint16 kTagProtocolColumn = 33;

// Bytes missing to the next multiple of four: 5 gives 3, and 8 gives 0 thanks to the outer
// remainder.
qsizetype padding(qsizetype length) {
    return (4 - length % 4) % 4;
}

void put16(QByteArray& out, quint16 value) {
    const quint16 little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&little), sizeof little);
}

void put32(QByteArray& out, quint32 value) {
    const quint32 little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&little), sizeof little);
}

void putPadding(QByteArray& out, qsizetype length) {
    out.append(padding(length), '\0');
}

// The length field holds the value's size without its padding, so a reader can tell the padding
// from the value. With an empty value just the four bytes of code and length are written, which is
// how the end-of-options mark is made.
void putOption(QByteArray& out, quint16 code, QByteArrayView value) {
    put16(out, code);
    put16(out, static_cast<quint16>(value.size()));
    out.append(value);
    putPadding(out, value.size());
}

// Option values are at most 65535 bytes; a longer comment is cut at a character's start.
QByteArray optionText(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() > 0xFFFF) {
        // The byte at cut is the first one dropped. While it is a UTF-8 continuation byte
        // (10xxxxxx) the cut moves back: with a three-byte character starting at 65534, it goes
        // from 65535 to 65534 and the whole character is left out.
        qsizetype cut = 0xFFFF;
        while (cut > 0 && (static_cast<unsigned char>(utf8.at(cut)) & 0xC0) == 0x80)
            --cut;
        utf8.truncate(cut);
    }
    return utf8;
}

// Starts a block: its type and a place for its total length, filled in by finishBlock.
qsizetype startBlock(QByteArray& out, quint32 type) {
    // The start is kept as an offset, not a pointer, because later appends may move the buffer's
    // memory.
    const qsizetype start = out.size();
    put32(out, type);
    put32(out, 0);
    return start;
}

void finishBlock(QByteArray& out, qsizetype start) {
    // The total covers the whole block, including the trailing copy of the length that is still to
    // be written, hence the 4. The same value stands at both ends so that a file can also be
    // walked backwards.
    const quint32 length = static_cast<quint32>(out.size() - start + 4);
    const quint32 little = qToLittleEndian(length);
    std::memcpy(out.data() + start + 4, &little, sizeof little);
    put32(out, length);
}

void appendPacket(QByteArray& out, quint32 interfaceId, qint64 timeUs,
                  std::initializer_list<QByteArrayView> parts, std::optional<Direction> direction,
                  const QString& comment) {
    qsizetype length = 0;
    for (QByteArrayView part : parts)
        length += part.size();
    const qsizetype start = startBlock(out, kEnhancedPacketType);
    const auto time = static_cast<quint64>(timeUs);
    put32(out, interfaceId);
    // The 64-bit time stamp goes out as two 32-bit halves, the high one first, although each half
    // is little-endian.
    put32(out, static_cast<quint32>(time >> 32));
    put32(out, static_cast<quint32>(time));
    // Captured length, then original length; they are equal because nothing is cut off. Neither
    // counts the padding that follows the data.
    put32(out, static_cast<quint32>(length));
    put32(out, static_cast<quint32>(length));
    for (QByteArrayView part : parts)
        out.append(part);
    putPadding(out, length);
    if (direction) {
        const quint32 flags = qToLittleEndian(static_cast<quint32>(*direction));
        putOption(out, kPacketFlags,
                  QByteArrayView(reinterpret_cast<const char*>(&flags), sizeof flags));
    }
    if (!comment.isEmpty())
        putOption(out, kComment, optionText(comment));
    putOption(out, kEndOfOptions, {});
    finishBlock(out, start);
}

// Unlike putOption, this writes the padded size as the tag's length: "relay" has 5 bytes and is
// announced as 8, with zeros filling the rest.
void putTag(QByteArray& out, quint16 tag, QByteArrayView value) {
    const qsizetype padded = value.size() + padding(value.size());
    const quint16 header[2] = {qToBigEndian(tag), qToBigEndian(static_cast<quint16>(padded))};
    out.append(reinterpret_cast<const char*>(header), sizeof header);
    out.append(value);
    putPadding(out, value.size());
}

} // namespace

void AppendSectionHeader(QByteArray& out, const QString& application) {
    const qsizetype start = startBlock(out, kSectionHeaderType);
    // A reader recognises the section's byte order by how this number appears to it.
    put32(out, kByteOrderMagic);
    put16(out, 1);
    put16(out, 0);
    // The section's length is not known while it is written.
    put32(out, 0xFFFFFFFF);
    // Second half of the 64-bit length; all bits set means unspecified.
    put32(out, 0xFFFFFFFF);
    putOption(out, kApplication, optionText(application));
    putOption(out, kEndOfOptions, {});
    finishBlock(out, start);
}

void AppendInterfaceDescription(QByteArray& out, LinkType linkType, const QString& name,
                                const QString& description) {
    const qsizetype start = startBlock(out, kInterfaceDescriptionType);
    put16(out, static_cast<quint16>(linkType));
    put16(out, 0);
    // No limit on a packet's captured length.
    put32(out, 0);
    putOption(out, kInterfaceName, optionText(name));
    putOption(out, kInterfaceDescription, optionText(description));
    putOption(out, kTimeResolution, QByteArrayView(&kMicroseconds, 1));
    putOption(out, kEndOfOptions, {});
    finishBlock(out, start);
}

void AppendEnhancedPacket(QByteArray& out, quint32 interfaceId, qint64 timeUs,
                          std::initializer_list<QByteArrayView> parts, Direction direction,
                          const QString& comment) {
    appendPacket(out, interfaceId, timeUs, parts, direction, comment);
}

void AppendTextEvent(QByteArray& out, quint32 interfaceId, qint64 timeUs, const QString& text) {
    QByteArray tags;
    putTag(tags, kTagDissectorName, "data-text-lines");
    putTag(tags, kTagProtocolColumn, "relay");
    // The end tag is four zero bytes; the dissector's own data begins right behind it.
    putTag(tags, kTagEnd, {});
    // The text is passed in full as packet data, while its copy in the comment is subject to the
    // option size limit. The temporary UTF-8 array lives until the call returns, so the view of it
    // stays valid.
    appendPacket(out, interfaceId, timeUs, {tags, text.toUtf8()}, std::nullopt, text);
}

} // namespace Pcapng
