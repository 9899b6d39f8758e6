#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSerialPort>
#include <QStringList>

#include "SerialLine.h"

#include <cstdint>
#include <memory>

class FrameAssembler;

namespace codec {
struct BaudrateAnswer;
struct ShowTypeSetAnswer;
struct ShowTypeAnswer;
struct SetAreaAnswer;
struct CancelAreaAnswer;
struct AreaAnswer;
class TargetList;
struct AreaOccupancy;
struct CancelAllAnswer;
} // namespace codec

/// The process-wide link to the radar module over one serial port.
///
/// Commands are built, logged ("SendData:") and written at once; nothing is queued or
/// paired with its answer. Answers and reports arrive later as the signals below, emitted
/// on the GUI thread by direct calls from inside `ReadData`, so a connected slot runs
/// before the emit returns and may itself send, close or reopen the port.
class RaderCommunicate : public QObject
{
    Q_OBJECT

public:
    /// The single link, created on first use and destroyed at process exit.
    static RaderCommunicate& instance();
    ~RaderCommunicate() override;
    RaderCommunicate(const RaderCommunicate&) = delete;
    RaderCommunicate& operator=(const RaderCommunicate&) = delete;

    /// Names of the listed ports that would open read-write right now, decided from what the
    /// system tells of them: no port is opened (see SerialLine::openablePorts).
    QStringList usablePortNames();
    /// Result of the last open attempt; false after `closePort`.
    bool isPortOpen() const;
    /// Closes an open port first, then opens `portName` at `baudRate` (8N1, no flow
    /// control) and connects the port to `ReadData` and `handleSerialError` whatever the
    /// result. Blocks the calling thread for 100 ms, while the port goes on reading (what it
    /// read is handled from the event loop afterwards). Logs the outcome.
    bool openPort(const QString& portName, int baudRate);
    /// Disconnects, empties both port buffers and the receive buffer, closes. Harmless
    /// when already closed.
    void closePort();
    /// Builds the frame, logs it as "SendData:" hex text and writes it in one call.
    /// True when the port accepted bytes; the open flag is not consulted.
    bool sendFrame(std::uint8_t code, QByteArray payload);

    // Commands. Those documented as refusing return false without a trace while the
    // link is not open; the others always log and try to send.
    /// 0x01, the rate as 24 bits big-endian.
    bool setRadarBaudrate(int baud);
    /// 0x02; refuses when closed.
    bool setTargetShowType(std::uint8_t type);
    /// 0x03.
    bool queryTargetShowType();
    /// 0x04, area `index` 0..2 with the low byte of `type`; refuses when closed.
    bool setArea(int index, int type, const QRectF& rect);
    /// 0x05, area `index` 0..2; refuses when closed.
    bool cancelArea(int index);
    /// 0x06.
    bool queryAreas();
    /// 0x0A.
    bool cancelAllAreas();

signals:
    void signal_SetAreaResp(int nIndex, int nType, bool bResult);
    void signal_ReadAreaResp(int nIndex, int nType, QRectF rect);
    void signal_BaudrateResp(bool bResult);
    void signal_TargetResp(QList<QPointF> listTarget);
    void signal_TargetAreaResp(char AreaFlag);
    void signal_TargetShowTypeResp(int nType);
    void signal_SetTargetShowTypeResp(bool bResult);
    void signal_CancelAllAreaResp(bool bResult);
    /// The port was lost (permission or resource error, or the device went away).
    void signal_serial_disconnected();
    /// More than 128 bytes arrived that do not form frames: most likely a wrong baud rate.
    void signal_serial_comm_error();

public slots:
    /// Reads what the port holds, reassembles frames and dispatches each complete one. The
    /// log lines of one call (the slots' own included) form one `FileLogger::Batch`, with
    /// one stamp; it is queued whenever the thread's event loop is about to wait, so a slot's
    /// message box holds back no line logged before it.
    void ReadData();
    /// Reports a lost port (permission or resource error, or a read error on a device that
    /// has gone away), a vanished device once; every other error is ignored.
    void handleSerialError(QSerialPort::SerialPortError error);

private:
    RaderCommunicate();

    class Receiver;

    /// Checks and decodes one complete frame, logs its code and hands the answer or report
    /// to its parser, which tells it on the debug output, the log and a signal.
    void dispatchFrame(const QByteArray& frame);
    void parseBaudrateResp(const codec::BaudrateAnswer& answer);
    void parseSetTargetShowTypeResp(const codec::ShowTypeSetAnswer& answer);
    void parseTargetShowTypeResp(const codec::ShowTypeAnswer& answer);
    void parseSetAreaResp(const codec::SetAreaAnswer& answer);
    void parseCancelAreaResp(const codec::CancelAreaAnswer& answer);
    void parseReadAreaResp(const codec::AreaAnswer& answer);
    void parseTargetResp(const codec::TargetList& report);
    void parseTargetAreaResp(const codec::AreaOccupancy& report);
    void parseCancelAllAreaResp(const codec::CancelAllAnswer& answer);

    void reportDisconnected();
    /// Queues the thread's open log batch whenever its event loop is about to wait (once
    /// set up, for good).
    void commitLogBeforeWaiting();

    /// The port: opened, read and watched for a vanished device by the shared line.
    SerialLine m_line;
    bool m_isOpen = false;
    bool m_commitHooked = false;
    /// Logs and dispatches what the assembler finds in the received bytes.
    std::unique_ptr<Receiver> m_receiver;
    /// The frame reassembly that `ReadData` feeds; it works on the process's receive buffer.
    std::unique_ptr<FrameAssembler> m_assembler;
    /// The last target report, kept so that the next one of the same size reuses its storage.
    QList<QPointF> m_targets;
};
