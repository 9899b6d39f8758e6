#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;

/// The serial line between the module and the tool: a pseudo-terminal whose master the
/// simulator holds and whose slave device the tool opens.
///
/// It tells when the tool holds the device (the master reports a hang-up while nobody
/// does), writes the module's bursts only then, in chunks when asked, and compares the
/// rate the tool has set on its side with the module's: bytes crossing a mismatched line
/// are resampled as a UART at the other rate would read them, in both directions.
class PtyLine : public QObject
{
    Q_OBJECT

public:
    explicit PtyLine(QObject* parent = nullptr);
    /// Closes the master and removes the symlink if it still points to the device.
    ~PtyLine() override;
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    /// Creates the pseudo-terminal with a raw line at `moduleBaud` and, when `linkPath` is
    /// not empty, a symlink to it. Whatever exists at `linkPath` (a stale symlink included)
    /// is left alone and the call fails. On failure `error` says why.
    bool open(int moduleBaud, const QString& linkPath, QString& error);
    /// The slave's device path (e.g. /dev/pts/4).
    QString devicePath() const { return m_devicePath; }

    /// Writes each burst in pieces of at most `chunkSize` bytes (0: whole) with `gapMs`
    /// between pieces.
    void setChunking(int chunkSize, int gapMs);

    /// The rate the module sends and expects; bytes already queued keep the rate they were
    /// queued at.
    void setModuleBaud(int baud) { m_moduleBaud = baud; }
    int moduleBaud() const { return m_moduleBaud; }
    /// The rate the tool has set on its side of the line, or 0 when unknown.
    int toolBaud() const;
    /// Whether someone holds the slave device open.
    bool isPeerOpen() const { return m_peerOpen; }

    /// Queues one burst of the module. Dropped while nobody holds the device, and when the
    /// tool has stopped reading so long that too much is waiting.
    void send(const QByteArray& bytes);
    /// Closes the master: the tool's port is lost and the device goes away.
    void hangUp();

signals:
    void peerOpened();
    void peerClosed();
    /// Bytes the module read. `understood` is false when the rates differed; `bytes` are
    /// then what the mismatch made of the tool's bytes.
    void received(const QByteArray& bytes, bool understood);

private:
    struct Burst
    {
        QByteArray bytes;
        int baud = 0;
    };

    void watchPeer();
    void readMaster();
    void writeQueued();
    void peerGone();
    void closeMaster();
    void removeSymlink();

    int m_master = -1;
    QString m_devicePath;
    QString m_linkPath;
    int m_moduleBaud = 9600;
    bool m_peerOpen = false;
    int m_chunkSize = 0;
    int m_chunkGapMs = 0;

    QList<Burst> m_queue;
    int m_queuedBytes = 0;
    /// What the line makes of the burst being written, from its first unwritten byte on.
    QByteArray m_unwritten;

    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    /// Polls for the tool to open the device while nobody holds it.
    QTimer m_watchTimer;
    /// The pause between two pieces of a chunked burst.
    QTimer m_gapTimer;
};
