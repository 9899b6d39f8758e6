#pragma once

// The module's wire protocol: building, finding, verifying and decoding frames.
// Pure functions on bytes; no port, no logging, no signals.

#include "ModuleFacts.h"

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QRectF>

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

namespace codec {

/// Function codes of the protocol.
enum FunctionCode : std::uint8_t
{
    SetBaudrate = 0x01,
    SetTargetShowType = 0x02,
    QueryTargetShowType = 0x03,
    SetArea = 0x04,
    CancelArea = 0x05,
    QueryAreas = 0x06,
    TargetReport = 0x07,
    TargetAreaReport = 0x08,
    CancelAllAreas = 0x0A,
};

// Frame layout: FF EE DD, length (high, low; counts the function code and the payload),
// function code, payload, checksum, DD EE FF.
constexpr int kHeaderSize = 3;
constexpr std::uint8_t kHeader[kHeaderSize] = {0xFF, 0xEE, 0xDD};
constexpr std::uint8_t kTail[kHeaderSize] = {0xDD, 0xEE, 0xFF};
constexpr int kLengthOffset = 3;
constexpr int kCodeOffset = 5;
constexpr int kPayloadOffset = 6;
/// Header and length field: what must be present to know a frame's size.
constexpr int kSizeKnownAt = kCodeOffset;
/// Header, length, function code, checksum and tail around the payload.
constexpr int kFrameOverhead = 10;
/// Bytes of a frame that are not counted by its length field.
constexpr int kLengthExcluded = 9;
/// One area in an area answer or command: number, type, four corners of x and y.
constexpr int kAreaRecordSize = 10;
/// An area answer is read up to frame offset 33.
constexpr int kAreaAnswerMinSize = 34;

/// Size of a whole frame whose length field holds `high` and `low`.
constexpr int frameSize(std::uint8_t high, std::uint8_t low)
{
    return 256 * high + low + kLengthExcluded;
}

/// Coordinate byte (signed, 0.1 m) to metres: byte * 0.1.
double decodeCoordinate(std::uint8_t byte);
/// Metres to coordinate byte: metres * 10.0, taken as the nearest integer when within 1e-6
/// of it and otherwise truncated toward zero (-1.55 gives -15), low 8 bits kept; NaN and
/// infinities give 0. Every corner and position sent to or from a module goes through it.
std::uint8_t encodeCoordinate(double metres);

/// The frame for a function code and payload: payload size + 10 bytes.
QByteArray buildFrame(std::uint8_t code, const QByteArray& payload);

/// Whether FF EE DD stands at `pos` (all three bytes inside `data`).
bool headerAt(const QByteArray& data, int pos);
/// Size of the frame whose header is at `pos`: 256 * len_hi + len_lo + 9, or
/// nullopt when its two length bytes have not arrived.
std::optional<int> frameSizeAt(const QByteArray& data, int pos);

/// The 8-bit wrapping sum of the function code and payload of a complete frame
/// (bytes 5 .. 5+L-1), as the frame's length field says.
std::uint8_t computeChecksum(const QByteArray& frame);
/// The checksum byte carried by a complete frame (byte 5+L).
std::uint8_t carriedChecksum(const QByteArray& frame);
/// A complete frame is valid when its checksum matches; the tail is not compared.
bool verifyFrame(const QByteArray& frame);
/// Function code of a complete frame (byte 5), as the signed byte it is read as.
std::int8_t functionCode(const QByteArray& frame);

// Command payloads (the bytes between function code and checksum).
QByteArray baudratePayload(int baud);
QByteArray targetShowTypePayload(int type);
QByteArray setAreaPayload(int index, int type, const QRectF& rect);
QByteArray cancelAreaPayload(int index);

/// Result byte: exactly 1 is success.
inline bool resultOk(std::uint8_t result)
{
    return result == 1;
}

// Answers and reports, decoded from fixed positions of a complete frame.
// None of them compares the payload length with the layout, except the area
// answer, which needs kAreaAnswerMinSize bytes.

/// 0x01, 0x02 and 0x0A: the result byte at payload offset 0.
bool decodeResult(const QByteArray& frame);
/// 0x03: the show-type value, signed.
int decodeTargetShowType(const QByteArray& frame);

struct SetAreaAnswer
{
    int index = 0; ///< area number - 1
    int type = 0;
    bool ok = false;
};
/// 0x04: area number (signed), type (signed), result.
SetAreaAnswer decodeSetAreaAnswer(const QByteArray& frame);

struct CancelAreaAnswer
{
    int index = 0; ///< area number - 1
    bool ok = false;
};
/// 0x05: area number (signed), result.
CancelAreaAnswer decodeCancelAreaAnswer(const QByteArray& frame);

struct AreaAnswerRecord
{
    int type = 0; ///< unsigned type byte; 2 means the area is switched off
    QRectF rect;  ///< top-left corner 1, bottom-right corner 3
};
/// 0x06: three area records, or nullopt for a frame shorter than kAreaAnswerMinSize.
std::optional<std::array<AreaAnswerRecord, facts::kAreaCount>>
decodeAreaAnswer(const QByteArray& frame);

/// 0x07: one point per byte pair of the payload, x then y; an odd last byte is ignored.
QList<QPointF> decodeTargets(const QByteArray& frame);
/// `decodeTargets` into `targets`, reusing its storage where it is not shared.
void decodeTargetsInto(const QByteArray& frame, QList<QPointF>& targets);
/// 0x08: bit k set when the byte of area k + 1 equals 1.
char decodeTargetAreaFlags(const QByteArray& frame);

// One decode step: a complete frame (as reassembly hands it over) to one typed value.

/// A frame whose checksum does not match (or that is shorter than its length field says).
struct BadChecksum
{
    std::uint8_t computed = 0;
    std::uint8_t carried = 0;
};
/// A valid frame whose code has no answer or report (0, 0x09, 0x0B and above, 0x80 and above).
struct OtherCode
{
    int code = 0; ///< the signed byte
};
/// 0x01.
struct BaudrateAnswer
{
    bool ok = false;
};
/// 0x02.
struct ShowTypeSetAnswer
{
    bool ok = false;
};
/// 0x03.
struct ShowTypeAnswer
{
    int type = 0; ///< signed
};
/// 0x06 with every area's record.
struct AreaAnswer
{
    std::array<AreaAnswerRecord, facts::kAreaCount> areas;
};
/// 0x06 in a frame shorter than kAreaAnswerMinSize: nothing in it is read.
struct ShortAreaAnswer
{
    int size = 0; ///< of the whole frame
};
/// 0x07. Refers to the bytes of the frame it was decoded from, which must stay alive and
/// unchanged while it is used; the points are decoded on demand, so that a caller can reuse
/// the list it keeps.
class TargetList
{
public:
    TargetList(const std::uint8_t* pairs, int count) : m_pairs(pairs), m_count(count) {}
    int count() const { return m_count; }
    /// Target `k`, 0 <= k < count(), in metres.
    QPointF at(int k) const;
    QList<QPointF> points() const;
    /// The points into `targets`, reusing its storage where it is not shared.
    void pointsInto(QList<QPointF>& targets) const;

private:
    const std::uint8_t* m_pairs = nullptr;
    int m_count = 0;
};
/// 0x08.
struct AreaOccupancy
{
    char flags = 0; ///< bit k set when area k + 1 holds a target
};
/// 0x0A.
struct CancelAllAnswer
{
    bool ok = false;
};

/// Everything a module's frame can say.
using Message = std::variant<BadChecksum, OtherCode, BaudrateAnswer, ShowTypeSetAnswer,
                             ShowTypeAnswer, SetAreaAnswer, CancelAreaAnswer, AreaAnswer,
                             ShortAreaAnswer, TargetList, AreaOccupancy, CancelAllAnswer>;

/// Lambdas joined into one visitor, for std::visit over a Message or a Command.
template <typename... Fs> struct Overloaded : Fs...
{
    using Fs::operator()...;
};
template <typename... Fs> Overloaded(Fs...) -> Overloaded<Fs...>;

/// Verifies a complete frame and decodes its answer or report from the fixed positions
/// above; never reads past the frame's end.
Message decode(const QByteArray& frame);

// The commands a frame sent to a module carries, for those that read sent frames back.

struct BaudrateCommand
{
    int baud = 0;
};
struct ShowTypeCommand
{
    int type = 0; ///< unsigned byte
};
struct ShowTypeQuery
{
};
struct SetAreaCommand
{
    int index = 0; ///< area number (unsigned) - 1
    int type = 0;  ///< unsigned byte
    QRectF rect;   ///< corner 1 to corner 3, as the module reads it back
};
struct CancelAreaCommand
{
    int index = 0; ///< area number (unsigned) - 1
};
struct AreaQuery
{
};
struct CancelAllCommand
{
};

using Command = std::variant<BaudrateCommand, ShowTypeCommand, ShowTypeQuery, SetAreaCommand,
                             CancelAreaCommand, AreaQuery, CancelAllCommand>;

/// The command of a complete frame with a valid checksum; nothing for a bad checksum, a
/// code that is no command, or a payload shorter than the command's layout.
std::optional<Command> decodeCommand(const QByteArray& frame);

/// Bytes as hex text: "%02X " per byte, so the text ends with a blank.
QByteArray hexText(const QByteArray& bytes);
/// Hex text back to bytes (blanks between the pairs are free); nothing for text that is not
/// pairs of hex digits.
std::optional<QByteArray> fromHexText(const QByteArray& text);

} // namespace codec
