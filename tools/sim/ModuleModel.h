#pragma once

#include "ModuleFacts.h"

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QVector>

#include <array>
#include <cstdint>
#include <optional>

/// One of the module's three detection areas, as command 0x04 stored it.
struct ModuleArea
{
    bool active = false;
    std::uint8_t type = 0;
    /// The eight coordinate bytes of the command: corners upper-left, lower-left,
    /// lower-right, upper-right, x then y, in 0.1 m.
    std::array<std::int8_t, 8> corners{};
};

/// The module's side of the protocol: its settings and areas, and its answer to each
/// command frame. Pure state; no port and no timing.
class ModuleModel
{
public:
    /// An answer frame, and the baud rate the module runs at once the answer is out.
    struct Reply
    {
        QByteArray frame;
        std::optional<int> newBaud;
    };

    ModuleModel(int baud, int showType, bool refuse);

    /// The answer to one complete command frame with a valid checksum, or nothing for a
    /// code the module does not take (0x07, 0x08, 0x09 and unknown codes).
    std::optional<Reply> answer(const QByteArray& frame);

    int baud() const { return m_baud; }
    int showType() const { return m_showType; }
    const std::array<ModuleArea, facts::kAreaCount>& areas() const { return m_areas; }

    /// Target report 0x07 for targets given in 0.1 m units.
    QByteArray targetReport(const QVector<QPoint>& targets) const;
    /// Target-in-area report 0x08: per area 1 when it is active and holds a target (its
    /// edges included). None while the show type is 1.
    std::optional<QByteArray> targetAreaReport(const QVector<QPoint>& targets) const;

private:
    QByteArray setBaudrate(const QByteArray& payload, std::optional<int>& newBaud);
    QByteArray setShowType(const QByteArray& payload);
    QByteArray setArea(const QByteArray& payload);
    QByteArray cancelArea(const QByteArray& payload);
    QByteArray readAreas() const;
    QByteArray cancelAllAreas();

    int m_baud = facts::kDefaultBaud;
    int m_showType = facts::ShowTargetsAndAreas;
    bool m_refuse = false;
    std::array<ModuleArea, facts::kAreaCount> m_areas{};
};

/// Reassembles the commands that reach the module from the bytes it reads. Bytes that do
/// not lead to a frame, frames longer than any command and frames with a bad checksum are
/// dropped.
class CommandAssembler
{
public:
    /// Appends `bytes` and returns the complete, valid frames they finish, in order.
    QList<QByteArray> feed(const QByteArray& bytes);
    /// Forgets a partial frame.
    void clear() { m_buffer.clear(); }

private:
    QByteArray m_buffer;
};
