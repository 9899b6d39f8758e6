#pragma once

// Termination signals taken as events of the event loop, so that a program ends through
// its ordinary exit path (ports closed, files complete, queued log lines written) instead
// of by the default action.

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

namespace quitsignals {

/// What becomes of a signal that the process inherited as ignored (under nohup, or in a
/// background job of a script, which ignores SIGINT).
enum class Inherited
{
    StayIgnored,
    Taken, ///< its default action is restored and it joins the set
};

/// Blocks the signals `numbers` in the calling thread, except those inherited as ignored when
/// `inherited` is StayIgnored. Threads started afterwards inherit the mask, so none of them
/// takes these signals by their default action; a `Watcher` reads them instead. Call it
/// first thing in main, before any thread exists. The first call fixes the set; later calls
/// block the same set again.
void block(std::initializer_list<int> numbers, Inherited inherited);

/// One signal of the set and what becomes of it when it comes inherited as ignored.
struct Policy
{
    int signal;
    Inherited inherited;
};

/// As above, with a choice per signal (a companion takes SIGINT even from a script that
/// ignored it, yet keeps a SIGHUP ignored under nohup).
void block(std::initializer_list<Policy> policies);

/// The last signal of the set that is waiting to be read, 0 when none; it is read, so no
/// watcher sees it afterwards. For the end of a run that had no event loop to notice it.
int takePending();

/// Unblocks the set again: the signals get their default action back (for work too short to
/// need an orderly end).
void unblock();

/// The exit status that tells an end by `signal`, as a shell reports a death by it.
constexpr int exitStatus(int signal)
{
    constexpr int kSignalStatusBase = 128;
    return kSignalStatusBase + signal;
}

/// Emits `received` on the thread that made it when a blocked signal of the set arrives.
/// All watchers share one process-wide descriptor, made on first use: it outlives an event
/// loop or a rebuilt window, so a signal that arrives between two watchers is read by the
/// next. When the kernel refuses the descriptor, the set is unblocked (default actions) and
/// `isActive` is false.
class Watcher : public QObject
{
    Q_OBJECT

public:
    explicit Watcher(QObject* parent = nullptr);
    ~Watcher() override;
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    bool isActive() const { return m_notifier != nullptr; }
    /// Why the descriptor could not be made, empty when it was.
    static QString setupError();

signals:
    /// The last of the signals taken at once.
    void received(int signal);

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace quitsignals
