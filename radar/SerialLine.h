#pragma once

#include "PortReader.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>

class QSocketNotifier;

class FrameAssembler;

/// One serial line to the module, shared by the window's link and the companion's session:
/// a port opened at a rate with 8 data bits, no parity, one stop bit and no flow control;
/// the one rule for a device that has gone away; whether a port would open, and which listed
/// ports would, told without opening any; and the reads handed to a `FrameAssembler`.
///
/// The serial library configures, locks and writes the device; the line reads it through a
/// descriptor of its own, taken by a `PortReader` on a thread of its own, so that a stall
/// of the line's thread costs no byte until the reader's buffer is full. What the reader
/// took reaches the line's thread in batches: one queued notification at a time, and the
/// listener takes everything read until then.
///
/// Nothing is called on a closed port that Qt would warn about. Lives on one thread (the
/// GUI thread in the window); its signals come from that thread's event loop.
class SerialLine : public QObject
{
    Q_OBJECT

public:
    /// What an error of the port says about the device (see `checkLoss`).
    enum class Loss
    {
        /// The device is still there.
        None,
        /// The device is gone, and this is the first time it is noticed since the open.
        New,
        /// The device is gone and that was noticed before.
        Known,
    };

    explicit SerialLine(QObject* parent = nullptr);
    /// A line whose reader keeps `reading` (its buffer's bound, its rest).
    explicit SerialLine(const PortReader::Options& reading, QObject* parent = nullptr);
    ~SerialLine() override;

    /// Whether `portName` (a device path, or a name under /dev) would open read-write right
    /// now, told without opening it: it leads to a terminal device that this user may read
    /// and write, no running process holds the serial library's lock file of that device
    /// (under its own name, whatever name leads to it), and no other process has it open.
    /// A holder that this user may not see is not seen; nothing is touched.
    static bool canOpen(const QString& portName);
    /// The serial devices that sysfs shows (see diag::sysfsPorts) and that `canOpen` admits,
    /// in the system's numbering order, by their names below `devRoot` ("ttyUSB0"). No
    /// device is opened to find them.
    static QStringList openablePorts(const QString& classRoot = QStringLiteral("/sys/class/tty"),
                                     const QString& devRoot = QStringLiteral("/dev"));

    /// Opens `portName` for reading and writing at `baudRate` (both directions), 8N1
    /// without flow control. An open line is closed first. The device is opened and locked
    /// by the path it resolves to, so two names of one device (a link and its node) never
    /// both open, also for root, whom the exclusive mode does not refuse; while it is open
    /// the device stays in exclusive mode. On failure nothing stays open.
    bool open(const QString& portName, int baudRate);
    /// Waits `ms` on the calling thread and signals nothing meanwhile; on an open line the
    /// reader goes on taking what the device sends, so a streaming device is not refused by
    /// a full device buffer while the caller waits. A queued `readyRead` hands them out
    /// afterwards.
    void settle(int ms);
    /// Empties both port buffers and closes; nothing happens to a closed line.
    void close();
    bool isOpen() const { return m_port.isOpen(); }
    /// Another rate on the open line; both port buffers are emptied.
    bool setBaudRate(int baudRate);
    /// Sets DTR on an open line; false on a closed one or where the device has no DTR (a
    /// pseudo-terminal), which is harmless.
    bool setDataTerminalReady(bool set);
    /// The text of the line's last error.
    QString errorString() const;
    /// The line's last error: the port's (e.g. of a failed `open`), or that of the last read.
    QSerialPort::SerialPortError error() const;
    /// The descriptor that configures and writes the open line, -1 while closed.
    qintptr handle() const { return m_port.isOpen() ? m_port.handle() : -1; }

    /// Hands `bytes` to the port in one write: the count it took, or -1 on a closed line or
    /// one whose device was found gone.
    qint64 write(const QByteArray& bytes);
    /// Bytes the line has read from the device and not handed out yet.
    qint64 bytesAvailable() const;
    /// Hands every byte the line holds to `assembler` as one chunk.
    void feed(FrameAssembler& assembler);
    /// What the reader has done since the line opened or changed its rate (see
    /// `PortReader`): its reads, rests and the times its buffer was full.
    PortReader::Counts intakeCounts() const { return m_reader.counts(); }

    /// The one rule for a device that has gone away: the open handle reports a hang-up
    /// (POLLHUP), or the device node no longer exists. False on a closed line.
    bool deviceGone() const;
    /// For an error of the line: whether the device is gone, told as new once per loss. On
    /// a gone device the dead handles stop being used, since they would otherwise report
    /// themselves ready without end until the line is closed.
    Loss checkLoss();

signals:
    /// The line holds bytes read from the device. Not emitted again while a listener of it
    /// runs; bytes read meanwhile are announced once more, queued, after it returned.
    void readyRead();
    /// The port or a read of the device reported `error` (never NoError). A read that fails
    /// tells ReadError, or ResourceError where the system says the device failed. The first
    /// error that finds the device gone is the last one told until the line is closed: its
    /// handles are then neither read nor written.
    void errorOccurred(QSerialPort::SerialPortError error);

private:
    /// The read side: a descriptor of the device opened for reading, beside the port's.
    bool openReads(const QString& device);
    void closeReads();
    /// Starts the reader on `m_readFd`; its notifications are told apart from earlier ones.
    bool startReader();
    /// On the line's thread, for a notification of the reader: announces its bytes, then
    /// tells its failure.
    void takeReaderNews();
    /// Empties the notification descriptor.
    void takeNews();
    /// Emits `readyRead` for the bytes held, unless a listener of it runs.
    void announce();
    /// Stops using a dead handle for good (until the line is closed): it is read no more,
    /// and the port is left nothing to write to it.
    void leaveDeadHandle();
    void scheduleReadIfPending();

    QSerialPort m_port;
    /// The device path that `open` was given, as the system names it.
    QString m_location;
    /// The current loss of the device has been noticed.
    bool m_lossNoticed = false;
    /// The device's descriptor for reading, -1 while closed.
    int m_readFd = -1;
    /// Reads `m_readFd` and holds what it read until `feed` takes it.
    PortReader m_reader;
    /// Counts the reader's starts and the line's closes: a listener that closed or reopened
    /// the line ends the handling of the reader it was told about.
    unsigned m_generation = 0;
    /// Written by the reader when it has news, read on this thread.
    int m_newsFd = -1;
    /// Watches `m_newsFd` while a reader runs.
    QSocketNotifier* m_news = nullptr;
    /// The device is gone and its handles are not used any more.
    bool m_handleDead = false;
    /// `readyRead` is being emitted.
    bool m_announcing = false;
    /// Bytes were read while `readyRead` was being emitted.
    bool m_heldWhileAnnouncing = false;
    /// The last read's error, NoError when the port's own error is the latest.
    QSerialPort::SerialPortError m_readError = QSerialPort::NoError;
    QString m_readErrorText;
    /// A queued `readyRead` is pending.
    bool m_readQueued = false;
};
