#include "ModuleModel.h"

#include "FrameCodec.h"
#include "ModuleFacts.h"
#include "SimOptions.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kResultOk = 1;
constexpr std::uint8_t kResultRefused = 0;
/// The area type an inactive area reads back with.
constexpr std::uint8_t kInactiveType = facts::kReportedTypeOff;
constexpr int kAreaCount = facts::kAreaCount;
constexpr int kAreaPayloadSize = codec::kAreaRecordSize;
constexpr int kPayloadOffset = codec::kPayloadOffset;
constexpr int kShowTypeWithoutAreas = facts::ShowTargetsOnly;
constexpr int kLowestShowType = facts::ShowTargetsOnly;
constexpr int kHighestShowType = facts::ShowUnnamed;
/// The module's longest command is the 20-byte area command; a header that announces a
/// much longer frame is noise, not a command worth waiting for.
constexpr int kMaxCommandFrameSize = 64;

char byteOf(int value)
{
    return static_cast<char>(value & 0xFF);
}

std::uint8_t at(const QByteArray& bytes, int pos)
{
    return static_cast<std::uint8_t>(bytes.at(pos));
}

/// The payload of a complete frame.
QByteArray payloadOf(const QByteArray& frame)
{
    return frame.mid(kPayloadOffset, frame.size() - codec::kFrameOverhead);
}

QByteArray resultAnswer(std::uint8_t code, bool ok)
{
    return codec::buildFrame(code, QByteArray(1, byteOf(ok ? kResultOk : kResultRefused)));
}

/// Area number 1..3 of a payload, as an index 0..2, or nothing when out of range.
std::optional<int> areaIndex(std::uint8_t number)
{
    if (number < 1 || number > kAreaCount)
        return std::nullopt;
    return number - 1;
}

bool inside(const ModuleArea& area, const QPoint& target)
{
    // Corner 1 (upper-left) and corner 3 (lower-right) span the rectangle, as the tool
    // reads it back; the edges are compared in whole wire units.
    const int x1 = area.corners[0];
    const int y1 = area.corners[1];
    const int x3 = area.corners[4];
    const int y3 = area.corners[5];
    return target.x() >= std::min(x1, x3) && target.x() <= std::max(x1, x3) &&
           target.y() >= std::min(y1, y3) && target.y() <= std::max(y1, y3);
}

} // namespace

ModuleModel::ModuleModel(int baud, int showType, bool refuse)
    : m_baud(baud), m_showType(showType), m_refuse(refuse)
{
}

std::optional<ModuleModel::Reply> ModuleModel::answer(const QByteArray& frame)
{
    Reply reply;
    const QByteArray payload = payloadOf(frame);
    switch (static_cast<std::uint8_t>(codec::functionCode(frame))) {
    case codec::SetBaudrate:
        reply.frame = setBaudrate(payload, reply.newBaud);
        break;
    case codec::SetTargetShowType:
        reply.frame = setShowType(payload);
        break;
    case codec::QueryTargetShowType:
        reply.frame =
            codec::buildFrame(codec::QueryTargetShowType, QByteArray(1, byteOf(m_showType)));
        break;
    case codec::SetArea:
        reply.frame = setArea(payload);
        break;
    case codec::CancelArea:
        reply.frame = cancelArea(payload);
        break;
    case codec::QueryAreas:
        reply.frame = readAreas();
        break;
    case codec::CancelAllAreas:
        reply.frame = cancelAllAreas();
        break;
    default:
        return std::nullopt;
    }
    return reply;
}

QByteArray ModuleModel::setBaudrate(const QByteArray& payload, std::optional<int>& newBaud)
{
    bool ok = !m_refuse && payload.size() >= 3;
    if (ok) {
        const int rate = (at(payload, 0) << 16) | (at(payload, 1) << 8) | at(payload, 2);
        ok = supportedBaudRates().contains(rate);
        if (ok && rate != m_baud) {
            m_baud = rate;
            newBaud = rate;
        }
    }
    return resultAnswer(codec::SetBaudrate, ok);
}

QByteArray ModuleModel::setShowType(const QByteArray& payload)
{
    const int type = payload.isEmpty() ? 0 : static_cast<std::int8_t>(at(payload, 0));
    const bool ok = !m_refuse && type >= kLowestShowType && type <= kHighestShowType;
    if (ok)
        m_showType = type;
    return resultAnswer(codec::SetTargetShowType, ok);
}

QByteArray ModuleModel::setArea(const QByteArray& payload)
{
    const std::uint8_t number = payload.isEmpty() ? 0 : at(payload, 0);
    const std::uint8_t type = payload.size() >= kAreaPayloadSize ? at(payload, 9) : 0;
    const std::optional<int> index = areaIndex(number);
    // Types 0 and 1 are the two kinds of area; 2 is how an inactive area reads back.
    const bool ok = !m_refuse && index && payload.size() >= kAreaPayloadSize && type <= 1;
    if (ok) {
        ModuleArea& area = m_areas[static_cast<std::size_t>(*index)];
        area.active = true;
        area.type = type;
        for (std::size_t i = 0; i < area.corners.size(); ++i)
            area.corners[i] = static_cast<std::int8_t>(at(payload, static_cast<int>(i) + 1));
    }
    QByteArray answer;
    answer.append(byteOf(number)).append(byteOf(type)).append(byteOf(ok ? kResultOk : 0));
    return codec::buildFrame(codec::SetArea, answer);
}

QByteArray ModuleModel::cancelArea(const QByteArray& payload)
{
    const std::uint8_t number = payload.isEmpty() ? 0 : at(payload, 0);
    const std::optional<int> index = areaIndex(number);
    const bool ok = !m_refuse && index.has_value();
    if (ok)
        m_areas[static_cast<std::size_t>(*index)].active = false;
    QByteArray answer;
    answer.append(byteOf(number)).append(byteOf(ok ? kResultOk : kResultRefused));
    return codec::buildFrame(codec::CancelArea, answer);
}

QByteArray ModuleModel::readAreas() const
{
    QByteArray records;
    for (int k = 0; k < kAreaCount; ++k) {
        const ModuleArea& area = m_areas[static_cast<std::size_t>(k)];
        records.append(byteOf(k + 1));
        records.append(byteOf(area.active ? area.type : kInactiveType));
        for (std::int8_t corner : area.corners)
            records.append(static_cast<char>(corner));
    }
    return codec::buildFrame(codec::QueryAreas, records);
}

QByteArray ModuleModel::cancelAllAreas()
{
    if (!m_refuse) {
        for (ModuleArea& area : m_areas)
            area.active = false;
    }
    return resultAnswer(codec::CancelAllAreas, !m_refuse);
}

QByteArray ModuleModel::targetReport(const QVector<QPoint>& targets) const
{
    QByteArray payload;
    payload.reserve(targets.size() * 2);
    for (const QPoint& target : targets)
        payload.append(byteOf(target.x())).append(byteOf(target.y()));
    return codec::buildFrame(codec::TargetReport, payload);
}

std::optional<QByteArray> ModuleModel::targetAreaReport(const QVector<QPoint>& targets) const
{
    if (m_showType == kShowTypeWithoutAreas)
        return std::nullopt;
    QByteArray payload(kAreaCount, 0);
    for (int k = 0; k < kAreaCount; ++k) {
        const ModuleArea& area = m_areas[static_cast<std::size_t>(k)];
        const bool occupied =
            area.active && std::any_of(targets.begin(), targets.end(),
                                       [&area](const QPoint& t) { return inside(area, t); });
        payload[k] = occupied ? 1 : 0;
    }
    return codec::buildFrame(codec::TargetAreaReport, payload);
}

QList<QByteArray> CommandAssembler::feed(const QByteArray& bytes)
{
    m_buffer.append(bytes);
    QList<QByteArray> frames;
    const int size = m_buffer.size();
    int consumed = 0;
    int keepFrom = -1;
    for (int pos = 0; pos < size;) {
        if (!codec::headerAt(m_buffer, pos)) {
            ++pos;
            continue;
        }
        const std::optional<int> frameSize = codec::frameSizeAt(m_buffer, pos);
        if (frameSize &&
            (*frameSize > kMaxCommandFrameSize || *frameSize < codec::kFrameOverhead)) {
            ++pos;
            continue;
        }
        if (!frameSize || size - pos < *frameSize) {
            keepFrom = pos; // the rest of this frame is still to come
            break;
        }
        const QByteArray frame = m_buffer.mid(pos, *frameSize);
        if (codec::verifyFrame(frame))
            frames.append(frame);
        pos += *frameSize;
        consumed = pos;
    }
    // Without a partial frame only the last bytes can still begin a header.
    if (keepFrom < 0)
        keepFrom = std::max(consumed, size - (codec::kHeaderSize - 1));
    m_buffer.remove(0, keepFrom);
    return frames;
}
