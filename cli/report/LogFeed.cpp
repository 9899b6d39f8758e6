#include "LogFeed.h"

#include "FrameCodec.h"
#include "LogFolder.h"
#include "SessionAccumulator.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <thread>

namespace report {

namespace {

/// Pieces are read on up to this many threads.
constexpr int kMostWorkers = 6;
constexpr qint64 kMsPerHour = 3600000;

} // namespace

LogFeed::LogFeed(SessionAccumulator& sink) : m_sink(sink), m_assembler(m_buffer, *this) {}

LogFeed::~LogFeed() = default;

bool LogFeed::feed(const QStringList& inputs, QString& error)
{
    linklog::LogReader::Options options;
    options.workers = std::clamp(int(std::thread::hardware_concurrency()), 1, kMostWorkers);
    linklog::LogReader reader(inputs, options);
    qint64 total = 0;
    if (reader.resolve()) {
        for (const QString& path : reader.files())
            total += QFileInfo(path).size();
    }
    qint64 done = 0;
    linklog::Batch batch;
    while (reader.nextBatch(batch)) {
        take(batch);
        done += batch.size;
        if (progress)
            progress(done, total);
    }
    using Failure = linklog::LogReader::Failure;
    const QString named = reader.failedPath();
    switch (reader.failure()) {
    case Failure::None:
        return true;
    case Failure::Missing:
        error = QStringLiteral("%1: no such file or folder").arg(named);
        break;
    case Failure::NoLogFiles:
    case Failure::NoLogLines:
        error = QFileInfo(named).isDir()
                    ? QStringLiteral("no log lines in %1 (no %2 with stamped lines below it)")
                          .arg(named, QLatin1String(logfolder::kFileGlob))
                    : QStringLiteral("no log lines in %1").arg(named);
        break;
    case Failure::Unreadable:
    case Failure::NotALog:
        error = reader.error();
        break;
    }
    return false;
}

void LogFeed::take(const linklog::Batch& batch)
{
    const linklog::Counts& counts = batch.counts;
    m_logLines += counts.logLines + counts.badData;
    if (counts.unreadable > 0) {
        for (const std::int64_t at : batch.unreadableAt)
            m_sink.addUnreadableLines(1, QStringLiteral("%1 (byte %2)").arg(batch.path).arg(at));
        m_sink.addUnreadableLines(counts.unreadable - qint64(batch.unreadableAt.size()));
    }
    for (const linklog::Batch::Record& r : batch.records) {
        if (r.kind == linklog::Line::Kind::PortOpenFailed)
            continue; // a failed open is no event
        const qint64 wall = r.wallMsecs;
        const qint64 hour = wall >= 0 ? wall / kMsPerHour : (wall + 1) / kMsPerHour - 1;
        if (hour != m_hourKey) {
            const QDateTime clock = QDateTime::fromMSecsSinceEpoch(hour * kMsPerHour, Qt::UTC);
            m_hourKey = hour;
            m_hourOffset = QDateTime(clock.date(), clock.time(), Qt::LocalTime).offsetFromUtc();
        }
        m_event.msecs = wall - qint64(m_hourOffset) * 1000;
        m_event.offsetSeconds = m_hourOffset;
        m_seenFirst = std::min(m_seenFirst, m_event.msecs);
        m_seenLast = std::max(m_seenLast, m_event.msecs);
        if (!m_window.contains(m_event.msecs)) {
            // Bytes on either side of the window's edge never join into one frame.
            if (!m_buffer.isEmpty())
                m_assembler.clear();
            ++m_linesOutside;
            continue;
        }
        const QByteArray data = QByteArray::fromRawData(batch.bytes.constData() + r.start, r.size);
        switch (r.kind) {
        case linklog::Line::Kind::Received:
            m_assembler.feed(data);
            break;
        case linklog::Line::Kind::Sent:
            sent(data);
            break;
        case linklog::Line::Kind::PortOpened:
            opened(QString::fromUtf8(data), r.baud);
            break;
        case linklog::Line::Kind::Disconnected:
            // The link forgets what it held when the device goes.
            m_assembler.clear();
            emitEvent(Event::Kind::PortClosed);
            break;
        case linklog::Line::Kind::PortOpenFailed:
        case linklog::Line::Kind::Other:
            break;
        }
    }
}

void LogFeed::sent(const QByteArray& frame)
{
    if (frame.size() < codec::kFrameOverhead || !codec::headerAt(frame, 0))
        return;
    const std::optional<int> size = codec::frameSizeAt(frame, 0);
    if (!size || *size > frame.size())
        return;
    const std::optional<codec::Command> command = codec::decodeCommand(frame);
    if (!command)
        return;
    if (const auto* set = std::get_if<codec::SetAreaCommand>(&*command)) {
        m_event.index = set->index;
        m_event.area.status = AreaState::Status::Active;
        m_event.area.rect = set->rect;
        m_event.area.type = set->type;
    } else if (const auto* cancel = std::get_if<codec::CancelAreaCommand>(&*command)) {
        m_event.index = cancel->index;
    } else if (std::holds_alternative<codec::CancelAllCommand>(*command)) {
        m_event.index = -1;
    } else {
        return;
    }
    m_event.code = codec::functionCode(frame);
    emitEvent(Event::Kind::AreaCommand);
}

void LogFeed::opened(const QString& port, int baud)
{
    m_event.port = port;
    m_assembler.clear(); // the link drops what it held when it opens the port
    const int before = m_openBaud;
    m_openBaud = baud;
    m_event.baud = baud;
    emitEvent(Event::Kind::PortOpened);
    if (before != 0 && before != baud)
        emitEvent(Event::Kind::BaudChange);
}

void LogFeed::emitEvent(Event::Kind kind)
{
    m_event.kind = kind;
    m_sink.add(m_event);
}

void LogFeed::frameComplete(const QByteArray& frame)
{
    const auto answered = [this, &frame](int index, bool ok) {
        m_event.code = codec::functionCode(frame);
        m_event.index = index;
        m_event.ok = ok;
        emitEvent(Event::Kind::AreaCommandAnswer);
    };
    std::visit(codec::Overloaded{
                   [this](const codec::BadChecksum&) { emitEvent(Event::Kind::ChecksumFailure); },
                   [this](const codec::TargetList& report) {
                       report.pointsInto(m_event.targets);
                       emitEvent(Event::Kind::TargetReport);
                   },
                   [this](const codec::AreaOccupancy& report) {
                       m_event.areaBits = static_cast<unsigned char>(report.flags);
                       emitEvent(Event::Kind::TargetInArea);
                   },
                   [this](const codec::AreaAnswer& answer) {
                       for (std::size_t k = 0; k < answer.areas.size(); ++k) {
                           const codec::AreaAnswerRecord& r = answer.areas[k];
                           AreaState& state = m_event.areas[k];
                           state.status = r.type == facts::kReportedTypeOff
                                              ? AreaState::Status::Inactive
                                              : AreaState::Status::Active;
                           state.type = r.type;
                           state.rect = r.rect;
                       }
                       emitEvent(Event::Kind::AreaAnswer);
                   },
                   [&answered](const codec::SetAreaAnswer& a) { answered(a.index, a.ok); },
                   [&answered](const codec::CancelAreaAnswer& a) { answered(a.index, a.ok); },
                   [&answered](const codec::CancelAllAnswer& a) { answered(-1, a.ok); },
                   [](const auto&) {},
               },
               codec::decode(frame));
}

void LogFeed::streamUnreadable()
{
    emitEvent(Event::Kind::UnreadableStream);
}

} // namespace report
