#pragma once

// A main window on a test-held pseudo-terminal: the test plays the module on the master
// side, reads the frames the window writes and injects answers and reports.

#include "FrameCodec.h"
#include "MainWindow.h"
#include "PtyPair.h"
#include "RaderCommunicate.h"
#include "WindowFixture.h"
#include "XYView.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace rig {

constexpr int kTimeoutMs = 10000;
/// A function code the window never sends: written through the link after an action,
/// it marks the end of whatever the action sent.
constexpr std::uint8_t kMarkerCode = 0x09;

/// Splits complete frames off the front of `buffer`; bytes before a header are dropped.
inline QList<QByteArray> takeFrames(QByteArray& buffer)
{
    QList<QByteArray> frames;
    for (;;) {
        int start = 0;
        while (start < buffer.size() && !codec::headerAt(buffer, start))
            ++start;
        buffer.remove(0, start);
        const std::optional<int> size = codec::frameSizeAt(buffer, 0);
        if (!size || buffer.size() < *size)
            return frames;
        frames.append(buffer.left(*size));
        buffer.remove(0, *size);
    }
}

/// Payload of a complete frame (between function code and checksum).
inline QByteArray payloadOf(const QByteArray& frame)
{
    return frame.mid(6, frame.size() - codec::kFrameOverhead);
}

/// One 10-byte record of the area answer 0x06 for a rectangle given as its two corners.
inline QByteArray areaRecord(int type, double x1, double y1, double x3, double y3)
{
    QByteArray r;
    r.append(char(0));
    r.append(char(type));
    const double corners[] = {x1, y1, x1, y3, x3, y3, x3, y1};
    for (double c : corners)
        r.append(char(codec::encodeCoordinate(c)));
    return r;
}

/// The process-wide link, for spies and markers.
inline RaderCommunicate& link()
{
    return RaderCommunicate::instance();
}

/// Whether an area answer has been injected in this process (the window asks for the show
/// type only after the first area report of a process).
inline bool& areaReportInjected()
{
    static bool injected = false;
    return injected;
}

/// A window in a private working folder, with the test holding the module's side.
class PanelRig
{
public:
    /// `ini` is written as ./ZPR_conf.ini before the window is built (nothing when empty).
    explicit PanelRig(const QByteArray& ini = QByteArray()) : m_dir(ini) {}
    ~PanelRig()
    {
        // The window closes the port before the master goes, so no hang-up is seen.
        m_window.reset();
    }
    PanelRig(const PanelRig&) = delete;
    PanelRig& operator=(const PanelRig&) = delete;

    bool ready() const { return m_dir.isValid() && m_pty.isValid(); }
    PtyPair& pty() { return m_pty; }

    /// Builds (or rebuilds) the window and shows it.
    bool build()
    {
        m_window.reset();
        m_window = std::make_unique<MainWindow>();
        m_window->show();
        return QTest::qWaitForWindowExposed(m_window.get());
    }
    void destroyWindow() { m_window.reset(); }
    MainWindow* window() const { return m_window.get(); }

    template <class T> T* w(const char* name) const
    {
        return m_window ? m_window->findChild<T*>(QLatin1String(name)) : nullptr;
    }
    XYView* plot() const { return w<XYView>("widget_XY"); }

    /// Clicks the open button with the pseudo-terminal as port; true once the area query
    /// (the window's first frame after an open) has arrived.
    bool open()
    {
        auto* name = w<QComboBox>("cbx_comm_name");
        auto* button = w<QPushButton>("btn_comm_open");
        if (!name || !button)
            return false;
        name->setCurrentText(m_pty.slavePath());
        if (name->currentText() != m_pty.slavePath())
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return link().isPortOpen() && !waitFrame(codec::QueryAreas).isEmpty();
    }
    /// Clicks the (close) button.
    void close() { QTest::mouseClick(w<QPushButton>("btn_comm_open"), Qt::LeftButton); }

    /// Writes a frame to the window as the module would.
    bool inject(std::uint8_t code, const QByteArray& payload)
    {
        return m_pty.write(codec::buildFrame(code, payload));
    }
    /// Injects a frame and waits until the link has emitted `signal` for it.
    template <typename Signal>
    bool injectAndWait(std::uint8_t code, const QByteArray& payload, Signal signal)
    {
        QSignalSpy spy(&link(), signal);
        return inject(code, payload) && (spy.count() > 0 || spy.wait(kTimeoutMs));
    }
    /// Injects an area answer 0x06 with three records and waits for its three signals.
    bool injectAreas(const QByteArray& r0, const QByteArray& r1, const QByteArray& r2)
    {
        QSignalSpy spy(&link(), &RaderCommunicate::signal_ReadAreaResp);
        areaReportInjected() = true;
        if (!inject(codec::QueryAreas, r0 + r1 + r2))
            return false;
        QDeadlineTimer deadline(kTimeoutMs);
        while (spy.count() < 3 && !deadline.hasExpired())
            spy.wait(100);
        return spy.count() == 3;
    }

    /// Waits for the next frame with function code `code` and returns it (empty on
    /// time-out); frames of other codes before it are kept in `skipped()`.
    QByteArray waitFrame(std::uint8_t code, int timeoutMs = kTimeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (!m_frames.isEmpty()) {
                const QByteArray frame = m_frames.takeFirst();
                if (quint8(frame.at(5)) == code)
                    return frame;
                m_skipped.append(frame);
            }
            if (deadline.hasExpired())
                return QByteArray();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            m_received += m_pty.readBytes(1, 20);
            m_frames += takeFrames(m_received);
        }
    }
    /// Everything the window has sent from now back to the last call, as frames: a marker
    /// frame is written through the link and read back, the frames before it returned.
    QList<QByteArray> sentSinceLast()
    {
        m_skipped.clear();
        link().sendFrame(kMarkerCode, QByteArray());
        if (waitFrame(kMarkerCode).isEmpty())
            return {QByteArray()}; // reads as code -1: fails any expectation
        QList<QByteArray> frames = m_skipped;
        m_skipped.clear();
        return frames;
    }
    /// Forgets what has been sent so far.
    void drain() { sentSinceLast(); }

private:
    WorkDir m_dir;
    PtyPair m_pty;
    std::unique_ptr<MainWindow> m_window;
    QByteArray m_received;
    QList<QByteArray> m_frames;
    QList<QByteArray> m_skipped;
};

/// The function codes of `frames`, for readable comparisons.
inline QList<int> codesOf(const QList<QByteArray>& frames)
{
    QList<int> codes;
    for (const QByteArray& f : frames)
        codes.append(f.size() > 5 ? int(quint8(f.at(5))) : -1);
    return codes;
}

} // namespace rig
