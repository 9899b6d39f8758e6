#include "FrameCodec.h"

#include "ModuleFacts.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace codec {

namespace {

constexpr double kMetresPerUnit = 0.1;
constexpr double kUnitsPerMetre = 10.0;
constexpr int kAreaCount = facts::kAreaCount;
/// The baud rate of command 0x01: 24 bits, big-endian.
constexpr int kBaudratePayloadSize = 3;

/// Byte at `pos`, or 0 outside the data; keeps every decoder inside its frame.
std::uint8_t byteAt(const QByteArray& data, int pos)
{
    if (pos < 0 || pos >= data.size())
        return 0;
    return static_cast<std::uint8_t>(data.at(pos));
}

int signedAt(const QByteArray& data, int pos)
{
    return static_cast<std::int8_t>(byteAt(data, pos));
}

/// The length field of the frame whose header is at `pos` (0 for bytes not arrived).
int lengthField(const QByteArray& data, int pos = 0)
{
    return 256 * byteAt(data, pos + kLengthOffset) + byteAt(data, pos + kLengthOffset + 1);
}

/// Payload bytes that the length field announces and the frame really holds.
int payloadSize(const QByteArray& frame)
{
    const int announced = lengthField(frame) - 1;
    const int present = frame.size() - kFrameOverhead;
    return std::max(0, std::min(announced, present));
}

char toChar(std::uint8_t byte)
{
    return static_cast<char>(byte);
}

/// The checksum over the `length` bytes from the function code on, as far as `frame` holds them.
std::uint8_t sumOf(const QByteArray& frame, int length)
{
    const int end = std::min(kCodeOffset + length, static_cast<int>(frame.size()));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.constData());
    unsigned sum = 0;
    for (int k = kCodeOffset; k < end; ++k)
        sum += bytes[k];
    return static_cast<std::uint8_t>(sum);
}

/// The byte pairs of a target report that its length announces and the frame holds.
TargetList decodeTargetList(const QByteArray& frame)
{
    const int count = payloadSize(frame) / 2;
    if (count == 0)
        return TargetList(nullptr, 0);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.constData());
    return TargetList(bytes + kPayloadOffset, count);
}

} // namespace

double decodeCoordinate(std::uint8_t byte)
{
    return static_cast<std::int8_t>(byte) * kMetresPerUnit;
}

std::uint8_t encodeCoordinate(double metres)
{
    const double product = metres * kUnitsPerMetre;
    if (!std::isfinite(product))
        return 0;
    // Corners come out of decimal text and rectangle arithmetic, so 1.2 m may arrive as
    // 11.999999999999993 units: noise that close to an integer is not truncated away.
    constexpr double kIntegerNoise = 1e-6;
    const double nearest = std::round(product);
    const double units =
        std::fabs(product - nearest) <= kIntegerNoise ? nearest : std::trunc(product);
    // fmod keeps the low 8 bits of any integral value without an out-of-range conversion.
    const auto low = static_cast<long long>(std::fmod(units, 256.0));
    return static_cast<std::uint8_t>(low & 0xFF);
}

QByteArray buildFrame(std::uint8_t code, const QByteArray& payload)
{
    const int length = payload.size() + 1;
    QByteArray frame;
    frame.reserve(payload.size() + kFrameOverhead);
    for (std::uint8_t b : kHeader)
        frame.append(toChar(b));
    frame.append(toChar(static_cast<std::uint8_t>(length >> 8)));
    frame.append(toChar(static_cast<std::uint8_t>(length & 0xFF)));
    frame.append(toChar(code));
    frame.append(payload);
    std::uint8_t sum = code;
    for (char c : payload)
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    frame.append(toChar(sum));
    for (std::uint8_t b : kTail)
        frame.append(toChar(b));
    return frame;
}

bool headerAt(const QByteArray& data, int pos)
{
    if (pos < 0 || pos + kHeaderSize > data.size())
        return false;
    for (int k = 0; k < kHeaderSize; ++k) {
        if (byteAt(data, pos + k) != kHeader[k])
            return false;
    }
    return true;
}

std::optional<int> frameSizeAt(const QByteArray& data, int pos)
{
    if (pos < 0 || pos + kLengthOffset + 1 >= data.size())
        return std::nullopt;
    return lengthField(data, pos) + kLengthExcluded;
}

std::uint8_t computeChecksum(const QByteArray& frame)
{
    return sumOf(frame, lengthField(frame));
}

std::uint8_t carriedChecksum(const QByteArray& frame)
{
    return byteAt(frame, kCodeOffset + lengthField(frame));
}

bool verifyFrame(const QByteArray& frame)
{
    if (frame.size() < lengthField(frame) + kLengthExcluded)
        return false;
    return computeChecksum(frame) == carriedChecksum(frame);
}

std::int8_t functionCode(const QByteArray& frame)
{
    return static_cast<std::int8_t>(byteAt(frame, kCodeOffset));
}

QByteArray baudratePayload(int baud)
{
    QByteArray p;
    p.append(toChar(static_cast<std::uint8_t>((baud >> 16) & 0xFF)));
    p.append(toChar(static_cast<std::uint8_t>((baud >> 8) & 0xFF)));
    p.append(toChar(static_cast<std::uint8_t>(baud & 0xFF)));
    return p;
}

QByteArray targetShowTypePayload(int type)
{
    return QByteArray(1, toChar(static_cast<std::uint8_t>(type & 0xFF)));
}

QByteArray setAreaPayload(int index, int type, const QRectF& rect)
{
    const std::uint8_t xL = encodeCoordinate(rect.x());
    const std::uint8_t yT = encodeCoordinate(rect.y());
    const std::uint8_t xR = encodeCoordinate(rect.x() + rect.width());
    const std::uint8_t yB = encodeCoordinate(rect.y() - std::fabs(rect.height()));
    QByteArray p;
    p.append(toChar(static_cast<std::uint8_t>((index + 1) & 0xFF)));
    for (std::uint8_t b : {xL, yT, xL, yB, xR, yB, xR, yT})
        p.append(toChar(b));
    p.append(toChar(static_cast<std::uint8_t>(type & 0xFF)));
    return p;
}

QByteArray cancelAreaPayload(int index)
{
    return QByteArray(1, toChar(static_cast<std::uint8_t>((index + 1) & 0xFF)));
}

bool decodeResult(const QByteArray& frame)
{
    return resultOk(byteAt(frame, kPayloadOffset));
}

int decodeTargetShowType(const QByteArray& frame)
{
    return signedAt(frame, kPayloadOffset);
}

SetAreaAnswer decodeSetAreaAnswer(const QByteArray& frame)
{
    SetAreaAnswer a;
    a.index = signedAt(frame, kPayloadOffset) - 1;
    a.type = signedAt(frame, kPayloadOffset + 1);
    a.ok = resultOk(byteAt(frame, kPayloadOffset + 2));
    return a;
}

CancelAreaAnswer decodeCancelAreaAnswer(const QByteArray& frame)
{
    CancelAreaAnswer a;
    a.index = signedAt(frame, kPayloadOffset) - 1;
    a.ok = resultOk(byteAt(frame, kPayloadOffset + 1));
    return a;
}

std::optional<std::array<AreaAnswerRecord, facts::kAreaCount>>
decodeAreaAnswer(const QByteArray& frame)
{
    if (frame.size() < kAreaAnswerMinSize)
        return std::nullopt;
    std::array<AreaAnswerRecord, kAreaCount> records;
    for (int k = 0; k < kAreaCount; ++k) {
        const int base = kPayloadOffset + kAreaRecordSize * k;
        const double x1 = decodeCoordinate(byteAt(frame, base + 2));
        const double y1 = decodeCoordinate(byteAt(frame, base + 3));
        const double x3 = decodeCoordinate(byteAt(frame, base + 6));
        const double y3 = decodeCoordinate(byteAt(frame, base + 7));
        records[k].type = byteAt(frame, base + 1);
        records[k].rect = QRectF(x1, y1, x3 - x1, y3 - y1);
    }
    return records;
}

QList<QPointF> decodeTargets(const QByteArray& frame)
{
    QList<QPointF> targets;
    decodeTargetsInto(frame, targets);
    return targets;
}

void decodeTargetsInto(const QByteArray& frame, QList<QPointF>& targets)
{
    decodeTargetList(frame).pointsInto(targets);
}

char decodeTargetAreaFlags(const QByteArray& frame)
{
    int flags = 0;
    for (int k = 0; k < kAreaCount; ++k) {
        if (byteAt(frame, kPayloadOffset + k) == 1)
            flags |= 1 << k;
    }
    return static_cast<char>(flags);
}

QPointF TargetList::at(int k) const
{
    return QPointF(decodeCoordinate(m_pairs[2 * k]), decodeCoordinate(m_pairs[2 * k + 1]));
}

QList<QPointF> TargetList::points() const
{
    QList<QPointF> targets;
    pointsInto(targets);
    return targets;
}

void TargetList::pointsInto(QList<QPointF>& targets) const
{
    // Qt 5 keeps each point of a QList<QPointF> in a node of its own: points are
    // overwritten in place rather than the list rebuilt, so a steady stream of reports of
    // one size allocates nothing.
    // Locals: the stores into the list could otherwise alias the members.
    const std::uint8_t* pairs = m_pairs;
    const int count = m_count;
    while (targets.size() > count)
        targets.removeLast();
    targets.reserve(count);
    while (targets.size() < count)
        targets.append(QPointF());
    for (int k = 0; k < count; ++k)
        targets[k] = QPointF(decodeCoordinate(pairs[2 * k]), decodeCoordinate(pairs[2 * k + 1]));
}

Message decode(const QByteArray& frame)
{
    // The length field read once: this runs for every frame received.
    const int length = lengthField(frame);
    const std::uint8_t computed = sumOf(frame, length);
    const std::uint8_t carried = byteAt(frame, kCodeOffset + length);
    if (computed != carried || frame.size() < length + kLengthExcluded)
        return BadChecksum{computed, carried};
    const int code = functionCode(frame);
    switch (code) {
    case SetBaudrate:
        return BaudrateAnswer{decodeResult(frame)};
    case SetTargetShowType:
        return ShowTypeSetAnswer{decodeResult(frame)};
    case QueryTargetShowType:
        return ShowTypeAnswer{decodeTargetShowType(frame)};
    case SetArea:
        return decodeSetAreaAnswer(frame);
    case CancelArea:
        return decodeCancelAreaAnswer(frame);
    case QueryAreas:
        if (const auto records = decodeAreaAnswer(frame))
            return AreaAnswer{*records};
        return ShortAreaAnswer{int(frame.size())};
    case TargetReport:
        return decodeTargetList(frame);
    case TargetAreaReport:
        return AreaOccupancy{decodeTargetAreaFlags(frame)};
    case CancelAllAreas:
        return CancelAllAnswer{decodeResult(frame)};
    default:
        return OtherCode{code};
    }
}

std::optional<Command> decodeCommand(const QByteArray& frame)
{
    if (!verifyFrame(frame))
        return std::nullopt;
    const int payload = payloadSize(frame);
    const auto has = [payload](int bytes) { return payload >= bytes; };
    const auto byte = [&frame](int at) { return int(byteAt(frame, kPayloadOffset + at)); };
    switch (std::uint8_t(functionCode(frame))) {
    case SetBaudrate:
        if (!has(kBaudratePayloadSize))
            break;
        return BaudrateCommand{byte(0) << 16 | byte(1) << 8 | byte(2)};
    case SetTargetShowType:
        if (!has(1))
            break;
        return ShowTypeCommand{byte(0)};
    case QueryTargetShowType:
        return ShowTypeQuery{};
    case SetArea: {
        if (!has(kAreaRecordSize))
            break;
        // Number, four corners of x and y (upper-left first), type; corners 1 and 3 span it.
        const QPointF first(decodeCoordinate(std::uint8_t(byte(1))),
                            decodeCoordinate(std::uint8_t(byte(2))));
        const QPointF third(decodeCoordinate(std::uint8_t(byte(5))),
                            decodeCoordinate(std::uint8_t(byte(6))));
        return SetAreaCommand{byte(0) - 1, byte(kAreaRecordSize - 1), QRectF(first, third)};
    }
    case CancelArea:
        if (!has(1))
            break;
        return CancelAreaCommand{byte(0) - 1};
    case QueryAreas:
        return AreaQuery{};
    case CancelAllAreas:
        return CancelAllCommand{};
    default:
        break;
    }
    return std::nullopt;
}

QByteArray hexText(const QByteArray& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QByteArray text(bytes.size() * 3, Qt::Uninitialized);
    char* out = text.data();
    for (char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        *out++ = digits[b >> 4];
        *out++ = digits[b & 0x0F];
        *out++ = ' ';
    }
    return text;
}

std::optional<QByteArray> fromHexText(const QByteArray& text)
{
    QByteArray bytes;
    const QList<QByteArray> words = text.simplified().split(' ');
    bytes.reserve(words.size());
    for (const QByteArray& word : words) {
        if (word.isEmpty())
            continue;
        // Two digits exactly: toInt alone would also take a sign ("+F").
        if (word.size() != 2 || !std::isxdigit(static_cast<unsigned char>(word[0])) ||
            !std::isxdigit(static_cast<unsigned char>(word[1])))
            return std::nullopt;
        bytes.append(static_cast<char>(word.toInt(nullptr, 16)));
    }
    return bytes;
}

} // namespace codec
