#include "RaderCommunicate.h"

#include "FileLogger.h"
#include "FrameAssembler.h"
#include "FrameCodec.h"
#include "LinkLog.h"

#include <QAbstractEventDispatcher>
#include <QDebug>

namespace {

/// Settling time after opening the port.
constexpr unsigned long kOpenSettleMs = 100;

/// The received bytes not consumed yet, one store for the process.
QByteArray recvBuffer;

void logLine(const QByteArray& utf8)
{
    FileLogger::instance().writeLine(utf8);
}

void logLine(const QString& text)
{
    FileLogger::instance().writeLine(text.toUtf8());
}

/// What `qDebug().noquote() << text` writes, without building a debug stream: the same
/// context, category check, handler and pattern, for the lines of every read and frame.
void debugLine(const QString& text, const char* file, int line, const char* function)
{
    const QMessageLogContext context(file, line, function, "default");
    qt_message_output(QtDebugMsg, context, text);
}

#define RV_DEBUG_LINE(text)                                                                        \
    debugLine((text), QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC)

QByteArray byteHex(std::uint8_t byte)
{
    return codec::hexText(QByteArray(1, static_cast<char>(byte)));
}

/// The debug twin of a hex log line: `debugPrefix` in the place of the log line's word
/// (which is as long), then the blank that QDebug would put between the two texts, then the
/// hex text; written into `line`, whose storage the next read reuses.
template <std::size_t N>
void debugHexLine(const char (&debugPrefix)[N], const QByteArray& logLine, QString& line)
{
    constexpr int prefixSize = int(N) - 1;
    line.resize(logLine.size() + 1);
    QChar* out = line.data();
    for (int k = 0; k < prefixSize; ++k)
        *out++ = QLatin1Char(debugPrefix[k]);
    *out++ = QLatin1Char(' ');
    const char* in = logLine.constData();
    for (int k = prefixSize; k < logLine.size(); ++k)
        *out++ = QLatin1Char(in[k]);
    // The stream would add a blank after the text and take it off again.
    RV_DEBUG_LINE(line);
}

} // namespace

/// What the assembler finds, turned into the link's log and debug lines and its signals.
class RaderCommunicate::Receiver : public FrameAssembler::Listener
{
public:
    explicit Receiver(RaderCommunicate& link) : m_link(link) {}

    void chunkReceived(const QByteArray& chunk, const char* held, int heldSize) override
    {
        static_assert(sizeof "recvData:" == sizeof linklog::kReceivedWord, "one length");
        linklog::receivedTextInto(m_line, chunk.constData(), chunk.size());
        debugHexLine("recvData:", m_line, m_debugLine);
        logLine(m_line);
        // The assembler leaves out a pending frame's held bytes that have not grown enough
        // since they were told, which bounds the log per byte received.
        if (heldSize == 0)
            return;
        static_assert(sizeof "last part Data:" == sizeof linklog::kHeldWord, "one length");
        linklog::heldTextInto(m_line, held, heldSize);
        debugHexLine("last part Data:", m_line, m_debugLine);
        logLine(m_line);
    }
    void frameStarted() override { logLine(linklog::frameStartedText()); }
    void frameIncomplete() override { logLine(linklog::frameIncompleteText()); }
    void frameComplete(const QByteArray& frame) override { m_link.dispatchFrame(frame); }
    void streamUnreadable() override
    {
        logLine(linklog::unreadableText());
        emit m_link.signal_serial_comm_error();
    }

private:
    RaderCommunicate& m_link;
    /// The hex text of a read, and its debug twin: formatted once per read into storage
    /// that lives from read to read.
    QByteArray m_line;
    QString m_debugLine;
};

RaderCommunicate& RaderCommunicate::instance()
{
    static RaderCommunicate link;
    return link;
}

RaderCommunicate::RaderCommunicate()
    : QObject(nullptr), m_receiver(std::make_unique<Receiver>(*this)),
      m_assembler(std::make_unique<FrameAssembler>(recvBuffer, *m_receiver))
{
    qRegisterMetaType<QList<QPointF>>("QList<QPointF>");
}

RaderCommunicate::~RaderCommunicate() = default;

QStringList RaderCommunicate::usablePortNames()
{
    return SerialLine::openablePorts();
}

bool RaderCommunicate::isPortOpen() const
{
    return m_isOpen;
}

bool RaderCommunicate::openPort(const QString& portName, int baudRate)
{
    if (m_line.isOpen())
        closePort();
    m_isOpen = m_line.open(portName, baudRate);
    // The GUI thread waits; what the module sends meanwhile is kept for the first read.
    m_line.settle(kOpenSettleMs);
    // Unique: a failed open leaves the connections in place, and the next open must not
    // double them (every readyRead and error would then be handled twice).
    connect(&m_line, &SerialLine::readyRead, this, &RaderCommunicate::ReadData,
            Qt::UniqueConnection);
    connect(&m_line, &SerialLine::errorOccurred, this, &RaderCommunicate::handleSerialError,
            Qt::UniqueConnection);
    // Fails harmlessly on a pseudo-terminal; a port that did not open is left alone.
    m_line.setDataTerminalReady(true);
    logLine(linklog::openedText(portName, baudRate, m_isOpen));
    return m_isOpen;
}

void RaderCommunicate::closePort()
{
    disconnect(&m_line, nullptr, this, nullptr);
    m_line.close();
    m_isOpen = false;
    m_assembler->clear();
}

bool RaderCommunicate::sendFrame(std::uint8_t code, QByteArray payload)
{
    const QByteArray frame = codec::buildFrame(code, payload);
    const QByteArray line = linklog::sentText(frame);
    qDebug().noquote() << linklog::kSentWord << line.mid(int(sizeof linklog::kSentWord) - 1);
    logLine(line);
    return m_line.write(frame) > 0;
}

bool RaderCommunicate::setRadarBaudrate(int baud)
{
    return sendFrame(codec::SetBaudrate, codec::baudratePayload(baud));
}

bool RaderCommunicate::setTargetShowType(std::uint8_t type)
{
    if (!m_isOpen)
        return false;
    return sendFrame(codec::SetTargetShowType, codec::targetShowTypePayload(type));
}

bool RaderCommunicate::queryTargetShowType()
{
    return sendFrame(codec::QueryTargetShowType, QByteArray());
}

bool RaderCommunicate::setArea(int index, int type, const QRectF& rect)
{
    if (!m_isOpen)
        return false;
    return sendFrame(codec::SetArea, codec::setAreaPayload(index, type, rect));
}

bool RaderCommunicate::cancelArea(int index)
{
    if (!m_isOpen)
        return false;
    return sendFrame(codec::CancelArea, codec::cancelAreaPayload(index));
}

bool RaderCommunicate::queryAreas()
{
    return sendFrame(codec::QueryAreas, QByteArray());
}

bool RaderCommunicate::cancelAllAreas()
{
    return sendFrame(codec::CancelAllAreas, QByteArray());
}

void RaderCommunicate::handleSerialError(QSerialPort::SerialPortError error)
{
    const bool lost = error == QSerialPort::PermissionError ||
                      error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
    if (!lost)
        return;
    // On Linux a vanished device shows up as read errors, or as resource errors once
    // something is written, each repeated without end while the dead handle is watched.
    switch (m_line.checkLoss()) {
    case SerialLine::Loss::Known:
        return;
    case SerialLine::Loss::New:
        break;
    case SerialLine::Loss::None:
        if (error == QSerialPort::ReadError)
            return;
        break;
    }
    reportDisconnected();
}

void RaderCommunicate::reportDisconnected()
{
    const QByteArray line = linklog::disconnectedText();
    qDebug().noquote() << line;
    logLine(line);
    emit signal_serial_disconnected();
}

void RaderCommunicate::ReadData()
{
    // The lines of one read go to the log as one batch. A slot may run a nested event loop
    // (a message box) while the batch is open: the batch is queued before that loop waits,
    // so nothing logged before the slot waits with it.
    commitLogBeforeWaiting();
    const FileLogger::Batch batch(FileLogger::instance());
    m_line.feed(*m_assembler);
}

void RaderCommunicate::commitLogBeforeWaiting()
{
    if (m_commitHooked)
        return;
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                [] { FileLogger::commitBatch(); });
        m_commitHooked = true;
    }
}

void RaderCommunicate::dispatchFrame(const QByteArray& frame)
{
    const codec::Message message = codec::decode(frame);
    if (const auto* bad = std::get_if<codec::BadChecksum>(&message)) {
        qDebug().noquote() << "sum check failed:" << byteHex(bad->computed)
                           << byteHex(bad->carried);
        return;
    }
    const int code = codec::functionCode(frame);
    RV_DEBUG_LINE(QStringLiteral("code: ") + QString::number(code));
    logLine(linklog::functionCodeText(code));
    std::visit(codec::Overloaded{
                   [this](const codec::BaudrateAnswer& a) { parseBaudrateResp(a); },
                   [this](const codec::ShowTypeSetAnswer& a) { parseSetTargetShowTypeResp(a); },
                   [this](const codec::ShowTypeAnswer& a) { parseTargetShowTypeResp(a); },
                   [this](const codec::SetAreaAnswer& a) { parseSetAreaResp(a); },
                   [this](const codec::CancelAreaAnswer& a) { parseCancelAreaResp(a); },
                   [this](const codec::AreaAnswer& a) { parseReadAreaResp(a); },
                   [](const codec::ShortAreaAnswer& a) {
                       qDebug().noquote() << "area answer too short, ignored:" << a.size;
                   },
                   [this](const codec::TargetList& r) { parseTargetResp(r); },
                   [this](const codec::AreaOccupancy& r) { parseTargetAreaResp(r); },
                   [this](const codec::CancelAllAnswer& a) { parseCancelAllAreaResp(a); },
                   [](const codec::OtherCode&) {},
                   [](const codec::BadChecksum&) {},
               },
               message);
}

void RaderCommunicate::parseBaudrateResp(const codec::BaudrateAnswer& answer)
{
    const bool ok = answer.ok;
    const QByteArray text = linklog::baudrateSetText(ok);
    qDebug().noquote() << text;
    logLine(text);
    emit signal_BaudrateResp(ok);
}

void RaderCommunicate::parseSetTargetShowTypeResp(const codec::ShowTypeSetAnswer& answer)
{
    const bool ok = answer.ok;
    const QByteArray text = linklog::showTypeSetText(ok);
    qDebug().noquote() << text;
    logLine(text);
    emit signal_SetTargetShowTypeResp(ok);
}

void RaderCommunicate::parseTargetShowTypeResp(const codec::ShowTypeAnswer& answer)
{
    const int value = answer.type;
    qDebug().noquote() << QStringLiteral("目标显示方式：") << value;
    logLine(linklog::showTypeText(value));
    emit signal_TargetShowTypeResp(value);
}

void RaderCommunicate::parseSetAreaResp(const codec::SetAreaAnswer& answer)
{
    const QString text = linklog::areaSetText(answer.index + 1, answer.ok);
    qDebug().noquote() << text;
    logLine(text);
    emit signal_SetAreaResp(answer.index, answer.type, answer.ok);
}

void RaderCommunicate::parseCancelAreaResp(const codec::CancelAreaAnswer& answer)
{
    const QString text = linklog::areaCancelText(answer.index + 1, answer.ok);
    qDebug().noquote() << text;
    logLine(text);
    // A cancelled area is reported for both area types.
    emit signal_SetAreaResp(answer.index, 0, answer.ok);
    emit signal_SetAreaResp(answer.index, 1, answer.ok);
}

void RaderCommunicate::parseReadAreaResp(const codec::AreaAnswer& answer)
{
    for (int k = 0; k < int(answer.areas.size()); ++k) {
        const codec::AreaAnswerRecord& record = answer.areas[std::size_t(k)];
        logLine(linklog::areaText(k, record.type));
        emit signal_ReadAreaResp(k, record.type, record.rect);
    }
}

void RaderCommunicate::parseTargetResp(const codec::TargetList& report)
{
    report.pointsInto(m_targets);
    RV_DEBUG_LINE(QStringLiteral("targetList size: ") + QString::number(m_targets.size()));
    logLine(linklog::targetCountText(int(m_targets.size())));
    // The signal takes its own (shared) copy, so a slot that keeps the list or re-enters
    // ReadData never sees it change.
    emit signal_TargetResp(m_targets);
}

void RaderCommunicate::parseTargetAreaResp(const codec::AreaOccupancy& report)
{
    const char flags = report.flags;
    qDebug().noquote() << QStringLiteral("有无目标区域：") << (flags & 1 ? 1 : 0)
                       << (flags & 2 ? 1 : 0) << (flags & 4 ? 1 : 0)
                       << " allAreaFlag:" << int(flags);
    emit signal_TargetAreaResp(flags);
}

void RaderCommunicate::parseCancelAllAreaResp(const codec::CancelAllAnswer& answer)
{
    const bool ok = answer.ok;
    const QByteArray text = linklog::cancelAllText(ok);
    qDebug().noquote() << text;
    logLine(text);
    emit signal_CancelAllAreaResp(ok);
}
