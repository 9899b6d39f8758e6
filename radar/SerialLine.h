#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>

class QTimer;

class FrameAssembler;

/// One serial line to the module, shared by the window's link and the companion's session:
/// a port opened read-write at a rate with 8 data bits, no parity, one stop bit and no flow
/// control; the one rule for a device that has gone away; whether a port would open, and
/// which listed ports would, told without opening any; and the reads handed to a
/// `FrameAssembler`.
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

    /// Opens `portName` read-write at `baudRate` (both directions), 8N1 without flow
    /// control. An open line is closed first. The device is opened and locked by the path it
    /// resolves to, so two names of one device (a link and its node) never both open, also
    /// for root, whom the exclusive mode does not refuse.
    bool open(const QString& portName, int baudRate);
    /// Waits `ms` on the calling thread and signals nothing meanwhile; on an open line the
    /// bytes the device sends in that time are taken into the port, so a streaming device is
    /// not refused by a full device buffer while the caller waits. A queued `readyRead` hands
    /// them out afterwards.
    void settle(int ms);
    /// Empties both port buffers and closes; nothing happens to a closed line.
    void close();
    bool isOpen() const { return m_port.isOpen(); }
    /// Another rate on the open line; both port buffers are emptied.
    bool setBaudRate(int baudRate);
    /// Sets DTR on an open line; false on a closed one or where the device has no DTR (a
    /// pseudo-terminal), which is harmless.
    bool setDataTerminalReady(bool set);
    /// The port's own text for its last error.
    QString errorString() const { return m_port.errorString(); }
    /// The port's last error, e.g. of a failed `open`.
    QSerialPort::SerialPortError error() const { return m_port.error(); }
    /// The open line's file descriptor, -1 while closed.
    qintptr handle() const { return m_port.isOpen() ? m_port.handle() : -1; }

    /// Hands `bytes` to the port in one write: the count it took, or -1 on a closed line.
    qint64 write(const QByteArray& bytes);
    /// Bytes the port has read from the device and not handed out yet.
    qint64 bytesAvailable() const;
    /// Reads every byte the port holds and feeds them to `assembler` as one chunk. When the
    /// port still holds bytes afterwards (read while a listener ran a modal loop, for which
    /// the port signals nothing again), `readyRead` is emitted once more, queued.
    ///
    /// After a read of at least `kStreamingRead` bytes the device is not watched for
    /// `kReadPauseMs`: a streaming line is then read in a few larger chunks instead of waking
    /// the thread for every few bytes the driver hands over. Smaller reads (an answer, a slow
    /// line) and the first bytes after a quiet spell are read at once.
    void feed(FrameAssembler& assembler);
    /// Whether the device rests unwatched after a streaming read.
    bool readsResting() const;
    /// A read this large says the line is streaming.
    static constexpr int kStreamingRead = 64;
    /// How long the device rests unwatched after such a read. The kernel holds far more than
    /// a saturated line brings in that time.
    static constexpr int kReadPauseMs = 4;

    /// The one rule for a device that has gone away: the open handle reports a hang-up
    /// (POLLHUP), or the device node no longer exists. False on a closed line.
    bool deviceGone() const;
    /// For an error of the port: whether the device is gone, told as new once per loss. On
    /// a gone device the dead handle stops being watched, since its notifiers would
    /// otherwise fire without end until the line is closed.
    Loss checkLoss();

signals:
    /// The port has bytes to read.
    void readyRead();
    /// The port reported `error` (never NoError).
    void errorOccurred(QSerialPort::SerialPortError error);

private:
    void scheduleReadIfPending();
    /// Stops or resumes the port's watching of the device for bytes to read.
    void watchReads(bool watch);

    QSerialPort m_port;
    /// The device path that `open` was given, as the system names it.
    QString m_location;
    /// The current loss of the device has been noticed.
    bool m_lossNoticed = false;
    /// Ends the rest after a read.
    QTimer* m_readPause = nullptr;
    /// A queued `readyRead` is pending.
    bool m_readQueued = false;
};
