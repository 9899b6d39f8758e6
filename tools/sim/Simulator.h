#pragma once

#include "ModuleModel.h"
#include "PtyLine.h"
#include "ReplayLog.h"
#include "SimOptions.h"
#include "TargetGenerator.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <random>

/// The simulated module: joins the line, the module model, the report generator, the
/// replay and the fault modes chosen by the options.
class Simulator : public QObject
{
    Q_OBJECT

public:
    explicit Simulator(const SimOptions& options, QObject* parent = nullptr);

    /// Reads the --replay log, if any. On failure `error` says why.
    bool loadReplay(QString& error);
    /// Sets up the device. On failure `error` says why.
    bool start(QString& error);
    /// The device the tool opens.
    QString devicePath() const { return m_line.devicePath(); }

signals:
    /// The module has hung up; nothing more will happen.
    void finished();

private:
    void onPeerOpened();
    void onPeerClosed();
    void onReceived(const QByteArray& bytes, bool understood);
    void sendReports();
    void replayNext();
    /// Writes one frame with the fault modes applied.
    void sendFrame(QByteArray frame);
    /// A line on standard error with --verbose only.
    void note(const QString& text) const;
    /// A line on standard error always.
    void notice(const QString& text) const;
    void trace(const char* direction, const QByteArray& bytes) const;

    const SimOptions m_options;
    PtyLine m_line;
    ModuleModel m_model;
    CommandAssembler m_commands;
    TargetGenerator m_targets;
    /// Source of the junk bytes of the garbage fault.
    std::mt19937 m_junk;
    std::uint64_t m_framesSent = 0;
    std::uint64_t m_reportsSent = 0;
    QTimer m_reportTimer;
    QTimer m_hangupTimer;
    bool m_everOpened = false;

    ReplayLog m_replay;
    int m_replayIndex = 0;
    /// Replay time already played in earlier openings of the device, in log milliseconds.
    double m_replayPlayedMs = 0.0;
    /// Runs while the device is open during a replay.
    QElapsedTimer m_replayClock;
    QTimer m_replayTimer;
};
