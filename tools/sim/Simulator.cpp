#include "Simulator.h"

#include "FrameCodec.h"
#include "StderrSink.h"

#include <cmath>

namespace {

/// The junk of the garbage fault stays below 0xFF, so it never forms a header.
constexpr int kJunkLimit = 0xFF;
constexpr double kMsPerSecond = 1000.0;

QString describe(const QByteArray& frame)
{
    switch (static_cast<std::uint8_t>(codec::functionCode(frame))) {
    case codec::SetBaudrate:
        return QStringLiteral("set baud rate");
    case codec::SetTargetShowType:
        return QStringLiteral("set target show type");
    case codec::QueryTargetShowType:
        return QStringLiteral("query target show type");
    case codec::SetArea:
        return QStringLiteral("set area");
    case codec::CancelArea:
        return QStringLiteral("cancel area");
    case codec::QueryAreas:
        return QStringLiteral("query areas");
    case codec::CancelAllAreas:
        return QStringLiteral("cancel all areas");
    default:
        return QStringLiteral("code 0x%1")
            .arg(static_cast<std::uint8_t>(codec::functionCode(frame)), 2, 16, QLatin1Char('0'));
    }
}

} // namespace

Simulator::Simulator(const SimOptions& options, QObject* parent)
    : QObject(parent), m_options(options), m_model(options.baud, options.showType, options.refuse),
      m_targets(options.targets, options.seed), m_junk(options.seed + 1U)
{
    m_line.setChunking(options.chunkSize, options.chunkGapMs);
    connect(&m_line, &PtyLine::peerOpened, this, &Simulator::onPeerOpened);
    connect(&m_line, &PtyLine::peerClosed, this, &Simulator::onPeerClosed);
    connect(&m_line, &PtyLine::received, this, &Simulator::onReceived);

    m_reportTimer.setTimerType(Qt::PreciseTimer);
    if (options.reportRate > 0)
        m_reportTimer.setInterval(static_cast<int>(std::lround(kMsPerSecond / options.reportRate)));
    connect(&m_reportTimer, &QTimer::timeout, this, &Simulator::sendReports);

    m_hangupTimer.setSingleShot(true);
    connect(&m_hangupTimer, &QTimer::timeout, this, [this] {
        notice(QStringLiteral("hanging up"));
        m_line.hangUp();
        emit finished();
    });

    m_replayTimer.setSingleShot(true);
    m_replayTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_replayTimer, &QTimer::timeout, this, &Simulator::replayNext);
}

bool Simulator::loadReplay(QString& error)
{
    return m_options.replayFile.isEmpty() || m_replay.load(m_options.replayFile, error);
}

bool Simulator::start(QString& error)
{
    return m_line.open(m_options.baud, m_options.linkPath, error);
}

void Simulator::onPeerOpened()
{
    note(QStringLiteral("device opened, tool at %1 Bd, module at %2 Bd")
             .arg(m_line.toolBaud())
             .arg(m_line.moduleBaud()));
    m_commands.clear();
    if (!m_everOpened && m_options.hangupAfterMs >= 0)
        m_hangupTimer.start(m_options.hangupAfterMs);
    m_everOpened = true;
    if (!m_options.replayFile.isEmpty()) {
        m_replayClock.start();
        replayNext();
    } else if (m_options.reportRate > 0) {
        m_reportTimer.start();
    }
}

void Simulator::onPeerClosed()
{
    note(QStringLiteral("device closed"));
    m_reportTimer.stop();
    if (m_replayClock.isValid()) {
        m_replayPlayedMs += m_replayClock.elapsed() * m_options.replaySpeed;
        m_replayClock.invalidate();
    }
    m_replayTimer.stop();
}

void Simulator::onReceived(const QByteArray& bytes, bool understood)
{
    trace(understood ? "recv" : "recv (rate mismatch, unreadable)", bytes);
    if (!understood || !m_options.replayFile.isEmpty()) {
        m_commands.clear();
        return;
    }
    const QList<QByteArray> frames = m_commands.feed(bytes);
    for (const QByteArray& frame : frames) {
        const std::optional<ModuleModel::Reply> reply = m_model.answer(frame);
        note(QStringLiteral("command: %1%2")
                 .arg(describe(frame), reply ? QString() : QStringLiteral(" (not answered)")));
        if (!reply)
            continue;
        sendFrame(reply->frame);
        if (reply->newBaud) {
            // The answer has gone out at the old rate; from here on the module runs at the new one.
            m_line.setModuleBaud(*reply->newBaud);
            note(QStringLiteral("module now at %1 Bd").arg(*reply->newBaud));
        }
    }
}

void Simulator::sendReports()
{
    const QVector<QPoint> targets = m_targets.positionsAt(m_reportsSent / m_options.reportRate);
    ++m_reportsSent;
    sendFrame(m_model.targetReport(targets));
    if (const std::optional<QByteArray> areas = m_model.targetAreaReport(targets))
        sendFrame(*areas);
}

void Simulator::replayNext()
{
    const QList<ReplayLog::Read>& reads = m_replay.reads();
    const double nowMs = m_replayPlayedMs + m_replayClock.elapsed() * m_options.replaySpeed;
    while (m_replayIndex < reads.size() && reads.at(m_replayIndex).offsetMs <= nowMs) {
        const QByteArray& bytes = reads.at(m_replayIndex).bytes;
        trace("send (replay)", bytes);
        m_line.send(bytes);
        ++m_replayIndex;
    }
    if (m_replayIndex >= reads.size()) {
        notice(QStringLiteral("replay finished"));
        return;
    }
    const double waitMs = (reads.at(m_replayIndex).offsetMs - nowMs) / m_options.replaySpeed;
    m_replayTimer.start(static_cast<int>(std::ceil(waitMs)));
}

void Simulator::sendFrame(QByteArray frame)
{
    ++m_framesSent;
    if (m_options.badChecksumEvery > 0 && m_framesSent % m_options.badChecksumEvery == 0) {
        // The checksum follows the payload, which is all the frame holds beyond its overhead.
        const int pos = codec::kPayloadOffset + int(frame.size()) - codec::kFrameOverhead;
        frame[pos] = static_cast<char>(frame.at(pos) + 1);
    }
    QByteArray burst;
    for (int i = 0; i < m_options.garbageBytes; ++i)
        burst.append(static_cast<char>(m_junk() % kJunkLimit));
    burst.append(frame);
    trace("send", burst);
    m_line.send(burst);
}

namespace {

/// One line on standard error through the buffered sink: a reader that stalls must stop
/// neither the module's reports nor its end on a signal.
void tell(const QByteArray& text)
{
    const QByteArray line = "rv7350-sim: " + text + '\n';
    StderrSink::instance().write(line.constData(), static_cast<std::size_t>(line.size()));
}

} // namespace

void Simulator::note(const QString& text) const
{
    if (m_options.verbose)
        tell(text.toLocal8Bit());
}

void Simulator::notice(const QString& text) const
{
    tell(text.toLocal8Bit());
}

void Simulator::trace(const char* direction, const QByteArray& bytes) const
{
    if (m_options.verbose)
        tell(QByteArray(direction) + ' ' + codec::hexText(bytes));
}
