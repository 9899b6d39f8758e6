// Tests of the asynchronous file logger and of CondLock.
// Timing, clock, size limit and root folder are constructor parameters, so nothing here
// waits for the defined 3000 ms / 5000 ms.

#include "CondLock.h"
#include "DebugOutput.h"
#include "FileLogger.h"
#include "FreeSpaceFloor.h"
#include "LogQueue.h"
#include "StderrSink.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t kStartMs = 1'000'000;
/// Bound of every wait for the writer; a passing test waits far less.
constexpr int kEventTimeoutMs = 5000;
/// Bound of the exit helper's run.
constexpr int kProcessTimeoutMs = 30000;
constexpr std::chrono::milliseconds kShortPoll{10};
constexpr std::chrono::milliseconds kEndlessPoll{std::chrono::hours(1)};
/// A size limit that small files reach.
constexpr std::uint64_t kSmallLimit = 100;

/// A clock the test sets by hand. nowMs is read by the writer thread too: once per line
/// in `writeLine`, and once each time the writer decides on a queue of young lines, so
/// `reads` tells a test that the writer has looked at the queue.
class FakeClock
{
public:
    std::atomic<std::uint64_t> ms{kStartMs};
    /// Added to `ms` after every read.
    std::atomic<std::uint64_t> stepMs{0};
    std::atomic<int> reads{0};

    std::uint64_t read()
    {
        ++reads;
        return ms.fetch_add(stepMs);
    }

    /// Waits until the writer has decided on the queue as it stands now: two more reads,
    /// since the first may belong to a decision begun before the caller's last change.
    bool waitForWriterCheck()
    {
        const int before = reads;
        return QTest::qWaitFor([&] { return reads >= before + 2; }, kEventTimeoutMs);
    }

    /// Local times handed out one per line in this order; afterwards `fixed`.
    void queueTimes(std::initializer_list<LocalTime> times)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_times.insert(m_times.end(), times);
    }
    LocalTime next()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_times.empty())
            return fixed;
        const LocalTime t = m_times.front();
        m_times.pop_front();
        return t;
    }

    LocalTime fixed{2024, 1, 31, 8, 5, 3, 42};

private:
    std::mutex m_mutex;
    std::deque<LocalTime> m_times;
};

FileLoggerOptions optionsFor(const QTemporaryDir& dir, FakeClock& clock)
{
    FileLoggerOptions options;
    options.rootDir = dir.path().toStdString();
    options.pollInterval = kShortPoll;
    options.nowMs = [&clock] { return clock.read(); };
    options.localTime = [&clock] { return clock.next(); };
    // No floor: these tests must not depend on the free space of the machine's disk.
    options.keepFreeBytes = 0;
    return options;
}

QString dayFile(const QTemporaryDir& dir, int n, const QString& date = QStringLiteral("20240131"))
{
    return dir.filePath(QStringLiteral("log/%1/logfile_%2.txt").arg(date).arg(n));
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

int lineCount(const QString& path)
{
    return readAll(path).count('\n');
}

/// The stamp the fake clock's `fixed` time gives.
const QByteArray kStamp = "[2024-01-31 08:05:03.042] ";

void writeFileOfSize(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size));
}

/// Redirects file descriptor 2 into a temporary file while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        QVERIFY(m_file.open());
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }

    /// Restores standard error and returns what was written to it.
    QByteArray take()
    {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        StderrSink::instance().flush();
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

// ---- The line-by-line rules, as a reference ------------------------------------------

/// Appends one line as the rules say, each line by itself: the day directory is created
/// when missing, and the line goes to the first of logfile_0, logfile_1, ... that is
/// missing or below the limit (one that is not a regular file counts as full).
void referenceAppend(const QString& root, const QString& date, const QByteArray& line, qint64 limit)
{
    const QString day = root + "/log/" + date;
    if (!QFileInfo::exists(day))
        QDir().mkpath(day);
    auto path = [&](int n) { return QStringLiteral("%1/logfile_%2.txt").arg(day).arg(n); };
    int n = 0;
    while (QFileInfo::exists(path(n)) &&
           (!QFileInfo(path(n)).isFile() || QFileInfo(path(n)).size() >= limit))
        ++n;
    QFile file(path(n));
    if (file.open(QIODevice::Append))
        file.write(line);
}

/// Every file and directory below `root/log`, by relative path: file contents, or "<dir>".
QMap<QString, QByteArray> logTree(const QString& root)
{
    QMap<QString, QByteArray> tree;
    const QString log = root + "/log";
    QDirIterator it(log, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(path.mid(log.size()),
                    it.fileInfo().isDir() ? QByteArray("<dir>") : readAll(path));
    }
    return tree;
}

LocalTime timeOfDate(const QString& date)
{
    // Late on the day, so that a batch across midnight reads naturally.
    return LocalTime{
        date.left(4).toInt(), date.mid(4, 2).toInt(), date.mid(6, 2).toInt(), 23, 59, 59, 999};
}

QByteArray stampOf(const LocalTime& t)
{
    return QByteArray("[") + QByteArray::number(t.year) + '-' +
           QByteArray::number(t.month).rightJustified(2, '0') + '-' +
           QByteArray::number(t.day).rightJustified(2, '0') + " 23:59:59.999] ";
}

/// Free bytes of the filesystem that holds `path`, as an unprivileged writer may use them,
/// and its unit of allocation.
std::uint64_t freeBytes(const QString& path, std::uint64_t* unit = nullptr)
{
    struct statvfs fs = {};
    if (statvfs(path.toLocal8Bit().constData(), &fs) != 0)
        return 0;
    if (unit)
        *unit = fs.f_frsize;
    return std::uint64_t(fs.f_bavail) * fs.f_frsize;
}

/// Unmounts a tmpfs mounted for a test when it goes out of scope.
struct MountGuard
{
    QString path;
    ~MountGuard()
    {
        if (!path.isEmpty())
            umount2(path.toLocal8Bit().constData(), MNT_DETACH);
    }
};

/// The bytes that arrived on a SOCK_SEQPACKET socket, one entry per write of the peer.
QList<QByteArray> packets(int fd)
{
    QList<QByteArray> result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return result;
        result.append(QByteArray(buffer, int(n)));
    }
}

bool waitReadable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, kEventTimeoutMs) == 1;
}

/// A connected pair of message sockets: what one end writes arrives at the other as one
/// packet per write, so a test sees where the writer cut its output.
struct PacketPipe
{
    int fds[2] = {-1, -1};
    PacketPipe() { QVERIFY(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) == 0); }
    ~PacketPipe()
    {
        close(fds[0]);
        close(fds[1]);
    }
};

Q_LOGGING_CATEGORY(lcTest, "rv.test")

/// A reader of standard error that stopped reading: its buffer is full, or has `room` bytes
/// left. Closed at destruction.
struct StalledReader
{
    enum class Kind
    {
        Pipe,
        NonBlockingPipe, ///< the writing end comes already non-blocking
        PacketPipe,      ///< written only through the given descriptor, in pieces
        Socket,
    };

    int writeFd = -1;
    int readFd = -1;
    /// Bytes in the buffer before the sink wrote anything.
    QByteArray filler;

    StalledReader(Kind kind, int room)
    {
        int fds[2] = {-1, -1};
        bool ok = false;
        if (kind == Kind::Socket) {
            ok = socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0;
            readFd = fds[0];
            writeFd = fds[1];
            const int small = 4096;
            setsockopt(writeFd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        } else {
            ok = pipe2(fds, kind == Kind::PacketPipe ? O_DIRECT : 0) == 0;
            readFd = fds[0];
            writeFd = fds[1];
            // Two pages: reading one back leaves a page of room.
            ok = ok && fcntl(writeFd, F_SETPIPE_SZ, 8192) > 0;
        }
        QVERIFY(ok);
        const int flags = fcntl(writeFd, F_GETFL);
        QCOMPARE(fcntl(writeFd, F_SETFL, flags | O_NONBLOCK), 0);
        const QByteArray piece(kind == Kind::PacketPipe ? 4096 : 4, 'x');
        while (write(writeFd, piece.constData(), size_t(piece.size())) == piece.size())
            filler += piece;
        QVERIFY(!filler.isEmpty());
        if (room > 0)
            QCOMPARE(int(read(readFd, filler.data(), size_t(room))), room);
        filler.remove(0, room);
        if (kind != Kind::NonBlockingPipe)
            QCOMPARE(fcntl(writeFd, F_SETFL, flags), 0);
    }
    ~StalledReader()
    {
        close(writeFd);
        close(readFd);
    }
    StalledReader(const StalledReader&) = delete;
    StalledReader& operator=(const StalledReader&) = delete;

    /// Everything the buffer holds now, and from now on no reader: a sink still writing
    /// gets an error instead of waiting.
    QByteArray drain()
    {
        QByteArray got;
        fcntl(readFd, F_SETFL, O_NONBLOCK);
        char buffer[65536];
        for (ssize_t n; (n = read(readFd, buffer, sizeof buffer)) > 0;)
            got.append(buffer, int(n));
        return got;
    }
};

/// Runs `work` on a thread of its own and waits for it at most `timeoutMs`; when it has not
/// returned by then, `unblock` must make it return (it is joined either way).
bool returnsWithin(int timeoutMs, const std::function<void()>& work,
                   const std::function<void()>& unblock)
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread worker([&] {
        work();
        std::lock_guard<std::mutex> guard(mutex);
        finished = true;
        done.notify_all();
    });
    bool inTime = false;
    {
        std::unique_lock<std::mutex> held(mutex);
        inTime =
            done.wait_for(held, std::chrono::milliseconds(timeoutMs), [&] { return finished; });
    }
    if (!inTime)
        unblock();
    worker.join();
    return inTime;
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void lineFormat_data();
    void lineFormat();
    void stampOfEveryLineOwnTime();
    void textUpToFirstNul();
    void emptyText();
    void echoOnStandardError();
    void batchByCount();
    void batchByAge();
    void clockSetBackTakesBatchAtOnce();
    void midnightBetweenTwoLinesOfOneBatch();
    void missingLogFolderIsCreated();
    void deletedDayDirectoryIsCreatedAgain();
    void fullFileRollsOver_data();
    void fullFileRollsOver();
    void gapInSequenceIsFilled();
    void unmeasurableFileCountsAsFull();
    void unwritableFolderReportsAndGoesOn();
    void noLineLostAtShutdown();
    void writerWaitsOnEmptyQueue();
    void lineAfterShutdownIsWrittenDirectly();
    void flushKeepsBatchingOfLaterLines();
    void sleepEndsAtWakeBytes_data();
    void sleepEndsAtWakeBytes();
    void largeBatchWholeAndInOrder();
    void concurrentWritersLoseNothing();
    void instanceUsesWorkingDirectory();
    void deletedWorkingDirectoryKeepsRootRelative();
    void instanceWritesEveryLineAtProcessExit_data();
    void instanceWritesEveryLineAtProcessExit();
    void batchSharesOneReadingInOrder();
    void batchHeldUntilItEndsOrIsCommitted();
    void batchRollsOverBetweenItsLines();
    void nowMsFollowsCalendarTime();
    void condLockWaitAndWakeOne();

    void sameFilesAsLineByLine_data();
    void sameFilesAsLineByLine();
    void fullBacklogCountsDroppedLines();
    void faultMatrix_data();
    void faultMatrix();
    void floorOfFreeSpace_data();
    void floorOfFreeSpace();
    void floorFromConfiguration_data();
    void floorFromConfiguration();

    void sinkWritesWholeLinesInOrder();
    void sinkFlushesWithinItsDelay();
    void sinkWritesStraightAfterShutdown();
    void stalledReaderDropsEchoOnly_data();
    void stalledReaderDropsEchoOnly();
    void shutdownGivesUpOnStalledReader_data();
    void shutdownGivesUpOnStalledReader();
    void echoLostAtExitIsTheLogsLastLine_data();
    void echoLostAtExitIsTheLogsLastLine();
    void debugOutputAsDefaultHandler_data();
    void debugOutputAsDefaultHandler();
    void fatalMessageIsOutBeforeAbort();
    void floorArithmetic_data();
    void floorArithmetic();
    void floorOnAFolder();
    void blockCostRoundsUp();
    void queueDropsOneGapUntilTaken();
};

void TestLogger::lineFormat_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("ms");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("dateDir");

    QTest::newRow("comm open failed")
        << 2024 << 1 << 31 << 8 << 5 << 3 << 42
        << QByteArray("[2024-01-31 08:05:03.042] comm open failed\n") << "20240131";
    QTest::newRow("late") << 2025 << 12 << 9 << 23 << 59 << 59 << 999
                          << QByteArray("[2025-12-09 23:59:59.999] comm open failed\n")
                          << "20251209";
    QTest::newRow("year not padded")
        << 999 << 2 << 3 << 0 << 0 << 0 << 0
        << QByteArray("[999-02-03 00:00:00.000] comm open failed\n") << "9990203";
}

void TestLogger::lineFormat()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(int, ms);
    QFETCH(QByteArray, expected);
    QFETCH(QString, dateDir);

    QTemporaryDir dir;
    FakeClock clock;
    clock.fixed = LocalTime{year, month, day, hour, minute, second, ms};
    FileLogger logger(optionsFor(dir, clock));
    logger.writeLine("comm open failed");
    logger.flush();
    QCOMPARE(readAll(dayFile(dir, 0, dateDir)), expected);
}

/// Consecutive lines whose times differ in one field only: each stamp is its own line's,
/// however much of it the one before shared.
void TestLogger::stampOfEveryLineOwnTime()
{
    QTemporaryDir dir;
    FakeClock clock;
    clock.queueTimes({{2024, 1, 31, 8, 5, 3, 42},
                      {2024, 1, 31, 8, 5, 3, 43},
                      {2024, 1, 31, 8, 5, 4, 43},
                      {2024, 1, 31, 8, 6, 4, 43},
                      {2024, 1, 31, 9, 6, 4, 43},
                      {2025, 1, 31, 9, 6, 4, 43},
                      {2025, 2, 28, 9, 6, 4, 43},
                      {2025, 2, 28, 9, 6, 4, 1000}});
    FileLogger logger(optionsFor(dir, clock));
    for (int i = 0; i < 8; ++i)
        logger.writeLine("x");
    logger.flush();
    QCOMPARE(readAll(dayFile(dir, 0)), QByteArray("[2024-01-31 08:05:03.042] x\n"
                                                  "[2024-01-31 08:05:03.043] x\n"
                                                  "[2024-01-31 08:05:04.043] x\n"
                                                  "[2024-01-31 08:06:04.043] x\n"
                                                  "[2024-01-31 09:06:04.043] x\n"));
    QCOMPARE(readAll(dayFile(dir, 0, QStringLiteral("20250131"))),
             QByteArray("[2025-01-31 09:06:04.043] x\n"));
    QCOMPARE(readAll(dayFile(dir, 0, QStringLiteral("20250228"))),
             QByteArray("[2025-02-28 09:06:04.043] x\n[2025-02-28 09:06:04.1000] x\n"));
}

void TestLogger::textUpToFirstNul()
{
    QTemporaryDir dir;
    FakeClock clock;
    FileLogger logger(optionsFor(dir, clock));
    logger.writeLine(QByteArray("ab\0cd", 5));
    logger.writeLine(std::string("ef\0gh", 5));
    logger.writeLine("ij");
    logger.flush();
    QCOMPARE(readAll(dayFile(dir, 0)), kStamp + "ab\n" + kStamp + "ef\n" + kStamp + "ij\n");
}

void TestLogger::emptyText()
{
    QTemporaryDir dir;
    FakeClock clock;
    FileLogger logger(optionsFor(dir, clock));
    logger.writeLine("");
    logger.writeLine(QByteArray());
    logger.flush();
    QCOMPARE(readAll(dayFile(dir, 0)), kStamp + "\n" + kStamp + "\n");
}

void TestLogger::echoOnStandardError()
{
    QTemporaryDir dir;
    FakeClock clock;
    FileLogger logger(optionsFor(dir, clock));
    StderrCapture capture;
    logger.writeLine(QStringLiteral("RecvData:FF EE DD 串口"));
    const QByteArray echoed = capture.take();
    QCOMPARE(echoed, kStamp + QStringLiteral("RecvData:FF EE DD 串口\n").toUtf8());
}

void TestLogger::batchByCount()
{
    QTemporaryDir dir;
    FakeClock clock; // never advances: no line grows old
    FileLogger logger(optionsFor(dir, clock));
    for (int i = 0; i < 9; ++i)
        logger.writeLine(QByteArray::number(i));
    QVERIFY(clock.waitForWriterCheck());
    QVERIFY2(!QFile::exists(dayFile(dir, 0)), "nine young lines must wait");
    logger.writeLine("9");
    QTRY_COMPARE_WITH_TIMEOUT(lineCount(dayFile(dir, 0)), 10, kEventTimeoutMs);
}

void TestLogger::batchByAge()
{
    QTemporaryDir dir;
    FakeClock clock;
    FileLogger logger(optionsFor(dir, clock));
    logger.writeLine("old");
    QVERIFY(clock.waitForWriterCheck());
    QVERIFY(!QFile::exists(dayFile(dir, 0)));
    clock.ms = kStartMs + 3000; // exactly 3000 ms old: still waits
    QVERIFY(clock.waitForWriterCheck());
    QVERIFY2(!QFile::exists(dayFile(dir, 0)), "a line of exactly 3000 ms is not yet old");
    clock.ms = kStartMs + 3001;
    QTRY_COMPARE_WITH_TIMEOUT(readAll(dayFile(dir, 0)), kStamp + "old\n", kEventTimeoutMs);
}

void TestLogger::clockSetBackTakesBatchAtOnce()
{
    QTemporaryDir dir;
    FakeClock clock;
    FileLogger logger(optionsFor(dir, clock));
    logger.writeLine("before");
    QVERIFY(clock.waitForWriterCheck());
    QVERIFY(!QFile::exists(dayFile(dir, 0)));
    clock.ms = kStartMs - 1; // the unsigned difference is huge
    QTRY_COMPARE_WITH_TIMEOUT(readAll(dayFile(dir, 0)), kStamp + "before\n", kEventTimeoutMs);
}

void TestLogger::midnightBetweenTwoLinesOfOneBatch()
{
    QTemporaryDir dir;
    FakeClock clock;
    clock.queueTimes({LocalTime{2024, 1, 31, 23, 59, 59, 999}, LocalTime{2024, 2, 1, 0, 0, 0, 0}});
    FileLoggerOptions options = optionsFor(dir, clock);
    options.pollInterval = kEndlessPoll; // the writer takes nothing until the shutdown
    {
        FileLogger logger(options);
        logger.writeLine("before midnight");
        logger.writeLine("after midnight");
    } // both lines leave in one batch at the shutdown
    QCOMPARE(readAll(dayFile(dir, 0, "20240131")),
             QByteArray("[2024-01-31 23:59:59.999] before midnight\n"));
    QCOMPARE(readAll(dayFile(dir, 0, "20240201")),
             QByteArray("[2024-02-01 00:00:00.000] after midnight\n"));
}

void TestLogger::missingLogFolderIsCreated()
{
    QTemporaryDir dir;
    FakeClock clock;
    QVERIFY(!QFile::exists(dir.filePath("log")));
    FileLogger logger(optionsFor(dir, clock));
    logger.writeLine("first");
    logger.flush();
    QCOMPARE(readAll(dayFile(dir, 0)), kStamp + "first\n");
    QCOMPARE(QDir(dir.filePath("log/20240131")).entryList(QDir::Files),
             QStringList{"logfile_0.txt"});
}

void TestLogger::deletedDayDirectoryIsCreatedAgain()
{
    QTemporaryDir dir;
    FakeClock clock;
    FileLogger logger(optionsFor(dir, clock));
    logger.writeLine("one");
    logger.flush();
    QVERIFY(QFile::exists(dayFile(dir, 0)));
    QVERIFY(QDir(dir.filePath("log/20240131")).removeRecursively());
    logger.writeLine("two");
    logger.flush();
    QCOMPARE(readAll(dayFile(dir, 0)), kStamp + "two\n");
}

void TestLogger::fullFileRollsOver_data()
{
    QTest::addColumn<bool>("definedLimit");
    QTest::addColumn<qint64>("size0");
    QTest::addColumn<int>("expectedFile");
    // A small limit follows the same rule as the defined one.
    QTest::newRow("one byte below the limit") << false << qint64(kSmallLimit) - 1 << 0;
    QTest::newRow("exactly the limit") << false << qint64(kSmallLimit) << 1;
    QTest::newRow("above the limit") << false << qint64(kSmallLimit) + 50 << 1;
    // The defined limit itself, with a sparse file of the exact size.
    QTest::newRow("5242879 bytes") << true << qint64(5242879) << 0;
    QTest::newRow("5242880 bytes") << true << qint64(5242880) << 1;
}

void TestLogger::fullFileRollsOver()
{
    QFETCH(bool, definedLimit);
    QFETCH(qint64, size0);
    QFETCH(int, expectedFile);
    QTemporaryDir dir;
    FakeClock clock;
    writeFileOfSize(dayFile(dir, 0), size0);
    FileLoggerOptions options = optionsFor(dir, clock);
    if (!definedLimit)
        options.fileSizeLimit = kSmallLimit;
    FileLogger logger(options);
    logger.writeLine("next");
    logger.flush();
    const QByteArray next = kStamp + "next\n";
    if (expectedFile == 1) {
        QCOMPARE(readAll(dayFile(dir, 1)), next);
        QCOMPARE(QFileInfo(dayFile(dir, 0)).size(), size0);
        return;
    }
    QVERIFY(!QFile::exists(dayFile(dir, 1)));
    QCOMPARE(QFileInfo(dayFile(dir, 0)).size(), size0 + next.size());
    QVERIFY(readAll(dayFile(dir, 0)).endsWith(next));
    // The file went past the limit by one line; the next line starts logfile_1.
    logger.writeLine("after");
    logger.flush();
    QCOMPARE(readAll(dayFile(dir, 1)), kStamp + "after\n");
}

void TestLogger::gapInSequenceIsFilled()
{
    QTemporaryDir dir;
    FakeClock clock;
    writeFileOfSize(dayFile(dir, 0), kSmallLimit);
    writeFileOfSize(dayFile(dir, 2), 10);
    FileLoggerOptions options = optionsFor(dir, clock);
    options.fileSizeLimit = kSmallLimit;
    FileLogger logger(options);
    logger.writeLine("gap");
    logger.flush();
    QCOMPARE(readAll(dayFile(dir, 1)), kStamp + "gap\n");
    QCOMPARE(QFileInfo(dayFile(dir, 0)).size(), qint64(kSmallLimit));
    QCOMPARE(QFileInfo(dayFile(dir, 2)).size(), qint64(10));
}

/// A log file that exists but cannot be opened as a file to measure it counts as full.
/// (Tests run as root, so a directory in its place stands for an unreadable file.)
void TestLogger::unmeasurableFileCountsAsFull()
{
    QTemporaryDir dir;
    FakeClock clock;
    QVERIFY(QDir().mkpath(dayFile(dir, 0)));
    FileLogger logger(optionsFor(dir, clock));
    logger.writeLine("beside");
    logger.flush();
    QCOMPARE(readAll(dayFile(dir, 1)), kStamp + "beside\n");
}

/// A regular file where the day directory should be: the directory cannot be created and
/// the log file cannot be opened, whoever runs the test (root included).
void TestLogger::unwritableFolderReportsAndGoesOn()
{
    QTemporaryDir dir;
    FakeClock clock;
    writeFileOfSize(dir.filePath("log/20240131"), 0);
    FileLogger logger(optionsFor(dir, clock));
    {
        StderrCapture capture;
        logger.writeLine("lost");
        logger.flush();
        const QByteArray err = capture.take();
        QCOMPARE(err, kStamp + "lost\n" +
                          QStringLiteral("写日志失败，请确保你有足够的权限写!\n").toUtf8());
    }
    QVERIFY(QFile::remove(dir.filePath("log/20240131")));
    logger.writeLine("kept");
    logger.flush();
    // The failed line is dropped; the log tells how many were lost.
    QCOMPARE(readAll(dayFile(dir, 0)),
             kStamp + "kept\n" + kStamp + "log writing works again: 1 line could not be written\n");
}

/// The shutdown wakes a writer that sleeps "for an hour" and writes every queued line.
void TestLogger::noLineLostAtShutdown()
{
    QTemporaryDir dir;
    FakeClock clock;
    FileLoggerOptions options = optionsFor(dir, clock);
    options.pollInterval = kEndlessPoll;
    auto logger = std::make_unique<FileLogger>(options);
    constexpr int kLines = 5;
    for (int i = 0; i < kLines; ++i)
        logger->writeLine(QByteArray::number(i));
    // One read per line, then at least one by the writer, which then goes to sleep.
    QTRY_VERIFY_WITH_TIMEOUT(clock.reads > kLines, kEventTimeoutMs);

    const auto stopped = std::make_shared<std::atomic<bool>>(false);
    FileLogger* const running = logger.get();
    std::thread stopper([running, stopped] {
        running->shutdown();
        *stopped = true;
    });
    if (!QTest::qWaitFor([&] { return stopped->load(); }, kEventTimeoutMs)) {
        // Leave the stuck logger alone rather than hang the test run.
        stopper.detach();
        (void)logger.release();
        QFAIL("the shutdown did not wake the sleeping writer");
    }
    stopper.join();
    logger.reset();
    QCOMPARE(readAll(dayFile(dir, 0)),
             kStamp + "0\n" + kStamp + "1\n" + kStamp + "2\n" + kStamp + "3\n" + kStamp + "4\n");
}

/// A line that is already old when the writer looks at it is taken at once: the writer
/// waits on the empty queue for the line, not for its poll interval.
void TestLogger::writerWaitsOnEmptyQueue()
{
    QTemporaryDir dir;
    FakeClock clock;
    clock.stepMs = 3001; // the writer's reading is 3001 ms after the line's
    FileLoggerOptions options = optionsFor(dir, clock);
    options.pollInterval = kEndlessPoll;
    FileLogger logger(options);
    logger.writeLine("first");
    logger.flush(); // returns once the writer has released the lock on the empty queue
    logger.writeLine("at once");
    QTRY_COMPARE_WITH_TIMEOUT(readAll(dayFile(dir, 0)), kStamp + "first\n" + kStamp + "at once\n",
                              kEventTimeoutMs);
}

/// As at process exit, when a static object's destructor logs after the logger's shutdown.
void TestLogger::lineAfterShutdownIsWrittenDirectly()
{
    QTemporaryDir dir;
    FakeClock clock;
    FileLoggerOptions options = optionsFor(dir, clock);
    options.pollInterval = kEndlessPoll;
    FileLogger logger(options);
    logger.writeLine("queued");
    logger.shutdown();
    QCOMPARE(readAll(dayFile(dir, 0)), kStamp + "queued\n");
    logger.writeLine("late");
    QCOMPARE(readAll(dayFile(dir, 0)), kStamp + "queued\n" + kStamp + "late\n");
    logger.flush(); // nothing pending: returns at once
    logger.shutdown();
}

void TestLogger::flushKeepsBatchingOfLaterLines()
{
    QTemporaryDir dir;
    FakeClock clock;
    FileLogger logger(optionsFor(dir, clock));
    logger.flush(); // nothing queued: returns at once
    logger.writeLine("a");
    logger.flush();
    QCOMPARE(lineCount(dayFile(dir, 0)), 1);
    logger.writeLine("b");
    QVERIFY(clock.waitForWriterCheck());
    QCOMPARE(lineCount(dayFile(dir, 0)), 1); // young and alone: it waits as before
    clock.ms = kStartMs + 5000;
    QTRY_COMPARE_WITH_TIMEOUT(lineCount(dayFile(dir, 0)), 2, kEventTimeoutMs);
}

void TestLogger::sleepEndsAtWakeBytes_data()
{
    QTest::addColumn<QByteArrayList>("texts");
    // The writer's first look sees the first text alone; the last text brings the queue to
    // the bound of 200 bytes (each line adds the stamp and its newline: 40 bytes a line).
    const QByteArray stamped = kStamp + "\n";
    QByteArrayList young;
    for (int i = 0; i < 5; ++i)
        young << QByteArray(40 - stamped.size(), 'a');
    QTest::newRow("young lines add up") << young;
    QTest::newRow("the last line alone is over it")
        << QByteArrayList{QByteArray("a"), QByteArray(300, 'b')};
    QTest::newRow("one line over it") << QByteArrayList{QByteArray(300, 'c')};
}

/// The queue reaching its wake bound wakes a writer that sleeps "for an hour", which takes
/// every line then, and the next young line waits as before.
void TestLogger::sleepEndsAtWakeBytes()
{
    QFETCH(QByteArrayList, texts);
    QTemporaryDir dir;
    FakeClock clock; // never advances: no line grows old
    FileLoggerOptions options = optionsFor(dir, clock);
    options.pollInterval = kEndlessPoll;
    options.batchLines = 1000;
    options.wakeBytes = 200;
    FileLogger logger(options);
    QByteArray expected;
    for (int i = 0; i < texts.size(); ++i) {
        logger.writeLine(texts[i]);
        expected += kStamp + texts[i] + '\n';
        if (i == 0 && texts.size() > 1) {
            // One read for the line, one by the writer, which then goes to sleep.
            QTRY_VERIFY_WITH_TIMEOUT(clock.reads >= 2, kEventTimeoutMs);
            QVERIFY(!QFile::exists(dayFile(dir, 0)));
        }
    }
    QVERIFY(expected.size() >= 200);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(dayFile(dir, 0)), expected, kEventTimeoutMs);

    const int before = clock.reads;
    logger.writeLine("young");
    QTRY_VERIFY_WITH_TIMEOUT(clock.reads >= before + 2, kEventTimeoutMs);
    QCOMPARE(readAll(dayFile(dir, 0)), expected);
}

/// A batch of several MiB goes out in several writes; the files hold every line once, in
/// order, and each file takes lines only while it is below the limit.
void TestLogger::largeBatchWholeAndInOrder()
{
    QTemporaryDir dir;
    FakeClock clock;
    FileLoggerOptions options = optionsFor(dir, clock);
    options.pollInterval = kEndlessPoll;
    options.batchLines = std::numeric_limits<std::size_t>::max();
    options.wakeBytes = 0; // one batch at the flush
    options.fileSizeLimit = 1500000;
    FileLogger logger(options);
    // 3.5 MB of echo overflow the shared standard-error sink whenever its thread falls
    // behind (a loaded machine), and its drop notice is then logged among these lines.
    logger.setEcho(false);
    QByteArray expected;
    for (int i = 0; i < 4000; ++i) {
        const std::string text = std::to_string(i) + std::string(std::size_t(500 + i % 700), 'x');
        logger.writeLine(text);
        expected += kStamp + QByteArray::fromStdString(text) + '\n';
    }
    logger.flush();
    QByteArray all;
    for (int n = 0; QFile::exists(dayFile(dir, n)); ++n) {
        const QByteArray file = readAll(dayFile(dir, n));
        QVERIFY(file.endsWith('\n'));
        const qsizetype lastLine = file.lastIndexOf('\n', file.size() - 2) + 1;
        QVERIFY2(lastLine < qsizetype(options.fileSizeLimit), qPrintable(dayFile(dir, n)));
        all += file;
    }
    QCOMPARE(all.size(), expected.size());
    QVERIFY(all == expected);
}

void TestLogger::concurrentWritersLoseNothing()
{
    QTemporaryDir dir;
    FakeClock clock;
    constexpr int kPerThread = 2000;
    {
        FileLogger logger(optionsFor(dir, clock));
        StderrCapture capture; // keep the echo of 4000 lines out of the test output
        auto writer = [&logger](char tag) {
            for (int i = 0; i < kPerThread; ++i)
                logger.writeLine(QByteArray(1, tag) + QByteArray::number(i));
        };
        std::thread a(writer, 'a');
        std::thread b(writer, 'b');
        a.join();
        b.join();
        logger.flush();
        QCOMPARE(capture.take().count('\n'), 2 * kPerThread);
    }
    const QList<QByteArray> lines = readAll(dayFile(dir, 0)).split('\n');
    QCOMPARE(lines.size(), 2 * kPerThread + 1);
    int nextA = 0;
    int nextB = 0;
    for (int i = 0; i < 2 * kPerThread; ++i) {
        const QByteArray text = lines[i].mid(kStamp.size());
        int& next = text.startsWith('a') ? nextA : nextB;
        QCOMPARE(text.mid(1).toInt(), next); // each thread's lines in order, none garbled
        ++next;
    }
}

void TestLogger::instanceUsesWorkingDirectory()
{
    QTemporaryDir dir;
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const std::string root = FileLogger::instance().rootDir();
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(QFileInfo(QString::fromStdString(root)).canonicalFilePath(),
             QFileInfo(dir.path()).canonicalFilePath());
    QCOMPARE(&FileLogger::instance(), &FileLogger::instance());
}

/// With the working directory deleted, the root stays relative instead of becoming "/".
void TestLogger::deletedWorkingDirectoryKeepsRootRelative()
{
    QTemporaryDir dir;
    const QString gone = dir.filePath("gone");
    QVERIFY(QDir().mkdir(gone));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(gone));
    QVERIFY(QDir().rmdir(gone));
    std::string root;
    {
        FakeClock clock;
        FileLoggerOptions options = optionsFor(dir, clock);
        options.rootDir.clear();
        FileLogger logger(options);
        root = logger.rootDir();
    }
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(QString::fromStdString(root), QStringLiteral("."));
}

/// The real instance (10 lines, 3000 ms, 5000 ms): three young lines, then `main` returns.
/// They are in the file when the process has ended.
void TestLogger::instanceWritesEveryLineAtProcessExit_data()
{
    QTest::addColumn<QString>("argument");
    QTest::newRow("return from main") << "3";
    QTest::newRow("exit inside a batch") << "batch";
}

void TestLogger::instanceWritesEveryLineAtProcessExit()
{
    QFETCH(QString, argument);
    QTemporaryDir dir;
    QProcess helper;
    helper.setWorkingDirectory(dir.path());
    helper.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    helper.start(QCoreApplication::applicationDirPath() + "/tst_logger_exit_helper",
                 QStringList{argument});
    QVERIFY(helper.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 0);
    QCOMPARE(helper.readAllStandardError().count("] exit line "), 3); // the echo
    const QStringList days = QDir(dir.filePath("log")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(days.size(), 1);
    const QByteArray content =
        readAll(dir.filePath(QStringLiteral("log/%1/logfile_0.txt").arg(days.first())));
    const QList<QByteArray> lines = content.split('\n');
    QCOMPARE(lines.size(), 4);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(lines[i].startsWith('['));
        QVERIFY(lines[i].endsWith(QByteArray("] exit line ").append(QByteArray::number(i))));
    }
    const QDate today = QDate::currentDate();
    QVERIFY(days.first() == today.toString("yyyyMMdd") ||
            days.first() == today.addDays(-1).toString("yyyyMMdd"));
}

void TestLogger::batchSharesOneReadingInOrder()
{
    int fds[2] = {-1, -1};
    QCOMPARE(pipe2(fds, O_NONBLOCK), 0);
    const auto closeBoth = qScopeGuard([&] {
        close(fds[0]);
        close(fds[1]);
    });
    QTemporaryDir dir;
    FakeClock clock;
    clock.queueTimes({{2024, 1, 31, 8, 5, 3, 1},
                      {2024, 1, 31, 8, 5, 3, 2},
                      {2024, 1, 31, 8, 5, 3, 3},
                      {2024, 1, 31, 8, 5, 3, 4}});
    StderrSink sink(fds[1], std::chrono::milliseconds(5));
    FileLoggerOptions options = optionsFor(dir, clock);
    options.echoSink = &sink;
    FileLogger logger(options);
    logger.writeLine("before");
    {
        const FileLogger::Batch batch(logger);
        logger.writeLine("one");
        // Another write to standard error keeps its place among the batch's echo.
        sink.write("debug\n");
        logger.writeLine(std::string("two"));
        logger.writeLine(QStringLiteral("three"));
    }
    logger.writeLine("after");
    {
        const FileLogger::Batch batch(logger);
        logger.writeLine("next batch");
    }
    logger.flush();
    const QByteArray expected = "[2024-01-31 08:05:03.001] before\n"
                                "[2024-01-31 08:05:03.002] one\n"
                                "[2024-01-31 08:05:03.002] two\n"
                                "[2024-01-31 08:05:03.002] three\n"
                                "[2024-01-31 08:05:03.003] after\n"
                                "[2024-01-31 08:05:03.004] next batch\n";
    QCOMPARE(readAll(dayFile(dir, 0)), expected);
    QByteArray echoed;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        echoed.append(buffer, int(n));
    QByteArray withDebug = expected;
    withDebug.insert(expected.indexOf("[2024-01-31 08:05:03.002] two"), "debug\n");
    QCOMPARE(echoed, withDebug);
}

void TestLogger::batchHeldUntilItEndsOrIsCommitted()
{
    QTemporaryDir dir;
    FakeClock clock;
    FileLoggerOptions options = optionsFor(dir, clock);
    options.echoSink = nullptr;
    FileLogger logger(options);
    logger.setEcho(false);
    // What another thread's flush finds in the file: the lines handed to the writer.
    const auto filed = [&] {
        std::thread other([&] { logger.flush(); });
        other.join();
        return QString::fromLatin1(readAll(dayFile(dir, 0)));
    };
    {
        const FileLogger::Batch outer(logger);
        logger.writeLine("outer 1");
        QVERIFY(!filed().contains("outer 1"));
        {
            // A batch begun inside: the outer one may be held up, its lines go first.
            const FileLogger::Batch inner(logger);
            QVERIFY(filed().contains("outer 1"));
            logger.writeLine("inner 1");
            QVERIFY(!filed().contains("inner 1"));
            FileLogger::commitBatch();
            QVERIFY(filed().contains("inner 1"));
            logger.writeLine("inner 2");
        }
        QVERIFY(filed().contains("inner 2"));
        logger.writeLine("outer 2");
        // Other threads' lines are not held by this thread's batch.
        std::thread other([&] { logger.writeLine("other thread"); });
        other.join();
        QVERIFY(filed().contains("other thread"));
        QVERIFY(!filed().contains("outer 2"));
        // The thread's own flush queues its batch first.
        logger.flush();
        QVERIFY(QString::fromLatin1(readAll(dayFile(dir, 0))).contains("outer 2"));
        logger.writeLine("outer 3");
    }
    logger.flush();
    const QStringList lines = QString::fromLatin1(readAll(dayFile(dir, 0)))
                                  .remove(QString::fromLatin1(kStamp))
                                  .split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines,
             QStringList({"outer 1", "inner 1", "inner 2", "other thread", "outer 2", "outer 3"}));
}

void TestLogger::batchRollsOverBetweenItsLines()
{
    QTemporaryDir dir;
    FakeClock clock;
    FileLoggerOptions options = optionsFor(dir, clock);
    options.fileSizeLimit = kSmallLimit;
    FileLogger logger(options);
    logger.setEcho(false);
    // Lines of 40 bytes: three start below the limit of 100, the fourth opens a new file.
    const QByteArray text(40 - kStamp.size() - 1, 'x');
    {
        const FileLogger::Batch batch(logger);
        for (int i = 0; i < 7; ++i)
            logger.writeLine(QByteArray(text).replace(0, 1, QByteArray::number(i)));
    }
    logger.flush();
    const auto lines = [&](int from, int to) {
        QByteArray run;
        for (int i = from; i < to; ++i)
            run += kStamp + QByteArray(text).replace(0, 1, QByteArray::number(i)) + '\n';
        return run;
    };
    QCOMPARE(readAll(dayFile(dir, 0)), lines(0, 3));
    QCOMPARE(readAll(dayFile(dir, 1)), lines(3, 6));
    QCOMPARE(readAll(dayFile(dir, 2)), lines(6, 7));
}

void TestLogger::nowMsFollowsCalendarTime()
{
    // Bounded by the calendar clock itself: time() reads a coarse copy of it that can lag
    // a few milliseconds behind, so across a second's edge it would bound too low.
    const auto calendarMs = [] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
    const std::uint64_t before = calendarMs();
    const std::uint64_t now = FileLogger::nowMs();
    const std::uint64_t after = calendarMs();
    QVERIFY(now >= before);
    QVERIFY(now <= after);
    const LocalTime local = FileLogger::localNow();
    QVERIFY(local.month >= 1 && local.month <= 12);
    QVERIFY(local.millisecond >= 0 && local.millisecond <= 999);
}

void TestLogger::condLockWaitAndWakeOne()
{
    CondLock condLock;
    std::atomic<bool> waiting{false};
    bool ready = false;
    bool seen = false;
    std::thread waiter([&] {
        condLock.lock();
        waiting = true; // set under the lock: the lock is free again only inside `wait`
        while (!ready)
            condLock.wait();
        seen = true;
        condLock.unlock();
    });
    QTRY_VERIFY_WITH_TIMEOUT(waiting, kEventTimeoutMs);
    condLock.lock();
    ready = true;
    condLock.wakeOne();
    condLock.unlock();
    waiter.join();
    QVERIFY(seen);
}

// ---- The writer against the line-by-line rules --------------------------------------

void TestLogger::sameFilesAsLineByLine_data()
{
    // Steps, applied in order to the logger's tree and to the reference's:
    //   "file D N SIZE"  a file of SIZE bytes, made by another program
    //   "grow D N BYTES" another program appends to a file
    //   "rmfile D N", "dirfile D N" (a directory in a file's place), "rmday D", "rmlog"
    //   "age D"          the day directory was last changed an hour ago
    //   "lines D COUNT"  COUNT lines of 40 bytes dated D, queued
    //   "long D"         one line of 70 bytes dated D
    //   "batch"          the writer takes every queued line as one batch
    // The size limit is 100 bytes: two lines of 40 fit, a third starts below it.
    QTest::addColumn<QStringList>("steps");
    auto add = [](const char* name, const char* steps) {
        QTest::newRow(name) << QString::fromLatin1(steps).split(';');
    };
    add("rollover inside one batch", "lines 20240131 10;batch");
    add("a line that starts below the limit goes whole",
        "file 20240131 0 99;long 20240131;long 20240131;batch");
    add("exactly at the limit", "file 20240131 0 100;lines 20240131 3;batch");
    add("gap in the sequence", "file 20240131 0 100;file 20240131 2 50;lines 20240131 8;batch");
    add("midnight inside a batch", "lines 20240131 4;lines 20240201 4;batch");
    add("clock set back across midnight",
        "lines 20240131 2;lines 20240201 2;lines 20240131 3;batch");
    add("many batches", "lines 20240131 3;batch;lines 20240131 1;batch;lines 20240131 5;batch");
    add("missing log folder, then removed", "lines 20240131 2;batch;rmlog;lines 20240131 2;batch");
    add("day directory deleted between batches",
        "lines 20240131 5;batch;rmday 20240131;lines 20240131 4;batch");
    // The directory does not change when a file in it grows: only the file shows it.
    add("file grown by another program", "file 20240131 0 0;age 20240131;lines 20240131 1;batch;"
                                         "grow 20240131 0 30;lines 20240131 4;batch");
    add("file grown past the limit", "file 20240131 0 0;age 20240131;lines 20240131 1;batch;"
                                     "grow 20240131 0 100;lines 20240131 2;batch");
    add("next file made by another program",
        "lines 20240131 2;batch;file 20240131 1 90;lines 20240131 4;batch");
    add("earlier file removed by another program",
        "lines 20240131 8;batch;rmfile 20240131 0;lines 20240131 3;batch");
    add("current file replaced by a directory",
        "lines 20240131 1;batch;dirfile 20240131 0;lines 20240131 3;batch");
}

void TestLogger::sameFilesAsLineByLine()
{
    QFETCH(QStringList, steps);
    constexpr qint64 kLimit = 100;
    QTemporaryDir loggerDir;
    QTemporaryDir referenceDir;
    FakeClock clock;
    FileLoggerOptions options = optionsFor(loggerDir, clock);
    options.fileSizeLimit = kLimit;
    options.batchLines = 1000000; // only `flush` makes the writer take a batch
    options.pollInterval = kEndlessPoll;
    FileLogger logger(options);
    StderrCapture quiet;

    const QStringList roots{loggerDir.path(), referenceDir.path()};
    int lineNumber = 0;
    auto queue = [&](const QString& date, int textLength) {
        const LocalTime t = timeOfDate(date);
        const QByteArray text = QByteArray("line ") +
                                QByteArray::number(lineNumber++).leftJustified(textLength - 5, '.');
        clock.queueTimes({t});
        logger.writeLine(text);
        referenceAppend(referenceDir.path(), date, stampOf(t) + text + '\n', kLimit);
    };
    for (const QString& step : steps) {
        const QStringList w = step.split(' ');
        const QString op = w.value(0);
        const QString date = w.value(1);
        if (op == "lines") {
            for (int k = 0; k < w.value(2).toInt(); ++k)
                queue(date, 40 - 27); // 26 bytes of stamp, the text, LF
            continue;
        }
        if (op == "long") {
            queue(date, 70 - 27);
            continue;
        }
        if (op == "batch") {
            logger.flush();
            continue;
        }
        for (const QString& root : roots) {
            const QString file =
                QStringLiteral("%1/log/%2/logfile_%3.txt").arg(root, date, w.value(2));
            if (op == "file") {
                writeFileOfSize(file, 0);
                QFile f(file);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(QByteArray(w.value(3).toInt(), 'x'));
            } else if (op == "grow") {
                QFile f(file);
                QVERIFY(f.open(QIODevice::Append));
                f.write(QByteArray(w.value(3).toInt(), 'g'));
            } else if (op == "rmfile") {
                QVERIFY(QFile::remove(file));
            } else if (op == "dirfile") {
                QVERIFY(QFile::remove(file));
                QVERIFY(QDir().mkpath(file));
            } else if (op == "rmday") {
                QVERIFY(QDir(root + "/log/" + date).removeRecursively());
            } else if (op == "age") {
                const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
                QVERIFY(utimensat(AT_FDCWD, QFile::encodeName(root + "/log/" + date).constData(),
                                  times, 0) == 0);
            } else if (op == "rmlog") {
                QVERIFY(QDir(root + "/log").removeRecursively());
            } else {
                QFAIL(qPrintable("unknown step " + step));
            }
        }
    }
    const QMap<QString, QByteArray> got = logTree(loggerDir.path());
    const QMap<QString, QByteArray> want = logTree(referenceDir.path());
    QCOMPARE(got.keys(), want.keys());
    for (const QString& path : want.keys())
        QVERIFY2(
            got.value(path) == want.value(path),
            qPrintable(path + " holds:\n" + got.value(path) + "\nexpected:\n" + want.value(path)));
}

/// A writer that cannot keep up: lines beyond the bound are counted, their echo still goes
/// out, and the count is logged where the gap is once the writer takes the queue.
void TestLogger::fullBacklogCountsDroppedLines()
{
    QTemporaryDir dir;
    FakeClock clock;
    FileLoggerOptions options = optionsFor(dir, clock);
    options.batchLines = 1000000;
    options.pollInterval = kEndlessPoll; // the writer takes nothing before the flush
    const QByteArray line = kStamp + "n\n";
    options.backlogBytes = std::size_t(3 * line.size());
    FileLogger logger(options);
    StderrCapture capture;
    for (int i = 0; i < 10; ++i)
        logger.writeLine(QByteArray::number(i));
    logger.flush();
    logger.writeLine("after");
    logger.flush();
    const QByteArray notice = kStamp + "log backlog full: 7 lines dropped\n";
    QCOMPARE(readAll(dayFile(dir, 0)),
             kStamp + "0\n" + kStamp + "1\n" + kStamp + "2\n" + notice + kStamp + "after\n");
    QByteArray echo;
    for (int i = 0; i < 10; ++i)
        echo += kStamp + QByteArray::number(i) + '\n';
    QCOMPARE(capture.take(), echo + notice + kStamp + "after\n");
}

// ---- Faults of the log tree ------------------------------------------------------------

void TestLogger::faultMatrix_data()
{
    // Three lines are written, then the fault happens; five lines are logged during it, in
    // five batches, and two more after it has been mended.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("failing");   // the writes fail: told once, counted once
    QTest::addColumn<bool>("firstKept"); // the first three lines survive the fault
    QTest::addColumn<int>("textLength"); // of the lines during the fault
    QTest::newRow("log folder unwritable") << "log is a file" << true << false << 10;
    QTest::newRow("filesystem full") << "disk full" << true << true << 1500;
    QTest::newRow("day directory deleted") << "day deleted" << false << false << 10;
    QTest::newRow("log file replaced by a directory")
        << "file is a directory" << false << false << 10;
}

void TestLogger::faultMatrix()
{
    QFETCH(QString, fault);
    QFETCH(bool, failing);
    QFETCH(bool, firstKept);
    QFETCH(int, textLength);

    QTemporaryDir dir;
    MountGuard mount;
    QString root = dir.path();
    if (fault == "disk full") {
        root = dir.filePath("small");
        QVERIFY(QDir().mkpath(root));
        if (::mount("tmpfs", root.toLocal8Bit().constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP(qPrintable(QStringLiteral("a small tmpfs cannot be mounted here (%1), so a "
                                            "full filesystem is not tried")
                                 .arg(QString::fromLocal8Bit(std::strerror(errno)))));
        mount.path = root;
    }
    FakeClock clock;
    FileLoggerOptions options = optionsFor(dir, clock);
    options.rootDir = root.toStdString();
    const QString day = root + "/log/20240131";
    const QString filler = root + "/filler";
    QByteArray expectedEcho;
    QStringList all;
    auto log = [&](int i, int length) {
        const QByteArray text = "line " + QByteArray::number(i).leftJustified(length, '.');
        all.append(QString::fromLatin1(text));
        return text;
    };
    FileLogger logger(options);
    for (int i = 0; i < 3; ++i)
        logger.writeLine(log(i, 10));
    logger.flush();

    if (fault == "log is a file") {
        QVERIFY(QDir().rename(root + "/log", root + "/log.old"));
        writeFileOfSize(root + "/log", 0);
    } else if (fault == "disk full") {
        QFile fill(filler);
        QVERIFY(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (fill.write(block) == block.size()) {
        }
    } else if (fault == "day deleted") {
        QVERIFY(QDir(day).removeRecursively());
    } else {
        QVERIFY(QFile::remove(day + "/logfile_0.txt"));
        QVERIFY(QDir().mkpath(day + "/logfile_0.txt"));
    }

    StderrCapture capture;
    for (int i = 3; i < 8; ++i) {
        const QByteArray text = log(i, textLength);
        logger.writeLine(text);
        expectedEcho += kStamp + text + '\n';
        logger.flush(); // one batch each: the failure is still told once
    }
    // Mended: the user moves the file away, or frees the disk.
    QFile::remove(root + "/log");
    QFile::remove(filler);
    for (int i = 8; i < 10; ++i) {
        const QByteArray text = log(i, 10);
        logger.writeLine(text);
        expectedEcho += kStamp + text + '\n';
    }
    logger.flush();
    const QByteArray err = capture.take();

    // Every file holds whole lines only; collect them in the order of the files.
    QStringList kept;
    int lost = 0;
    int notices = 0;
    const QRegularExpression lineForm(
        QStringLiteral("^\\[2024-01-31 08:05:03\\.042\\] (line \\d+\\.*|log writing works "
                       "again: (\\d+) lines? could not be written)$"));
    QStringList files = QDir(day).entryList(QStringList{"logfile_*.txt"}, QDir::Files);
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        return a.mid(8).toInt() < b.mid(8).toInt();
    });
    for (const QString& name : files) {
        const QByteArray content = readAll(day + '/' + name);
        QVERIFY2(content.isEmpty() || content.endsWith('\n'),
                 qPrintable(name + " ends in a cut line"));
        for (const QByteArray& line : content.split('\n')) {
            if (line.isEmpty())
                continue;
            const QRegularExpressionMatch m = lineForm.match(QString::fromLatin1(line));
            QVERIFY2(m.hasMatch(), line.left(80).constData());
            if (m.captured(2).isEmpty()) {
                kept.append(m.captured(1));
            } else {
                lost += m.captured(2).toInt();
                ++notices;
            }
        }
    }

    const QByteArray failMessage = QStringLiteral("写日志失败，请确保你有足够的权限写!\n").toUtf8();
    QCOMPARE(err.count(failMessage), failing ? 1 : 0);
    QCOMPARE(notices, failing ? 1 : 0);
    QVERIFY(err.startsWith(expectedEcho.left(expectedEcho.indexOf('\n') + 1)));
    for (const QByteArray& echoed : expectedEcho.split('\n'))
        QVERIFY2(err.contains(echoed), echoed.constData()); // what the user sees, every line

    // Lines kept are in order; with those lost they are every line that could be kept.
    const QStringList couldBeKept = firstKept ? all : all.mid(3);
    QVERIFY(!kept.isEmpty());
    QCOMPARE(kept.size() + lost, couldBeKept.size());
    int next = 0;
    for (const QString& line : kept) {
        while (next < couldBeKept.size() && couldBeKept[next] != line)
            ++next;
        QVERIFY2(next < couldBeKept.size(), qPrintable("out of order: " + line));
    }
    QCOMPARE(kept.mid(kept.size() - 2), all.mid(8)); // written again once mended
    if (failing)
        QVERIFY(lost > 0);
}

void TestLogger::floorOfFreeSpace_data()
{
    QTest::addColumn<QByteArray>("mountOptions");
    QTest::addColumn<qint64>("keepFree"); // -1: the default floor
    QTest::addColumn<qint64>("floor");    // the floor that applies
    QTest::addColumn<bool>("freedAgain"); // else the floor still holds at the shutdown
    QTest::newRow("set floor, space freed")
        << QByteArray("size=512k") << qint64(65536) << qint64(65536) << true;
    // 5 % of 1 MiB, below the 1 GiB cap.
    QTest::newRow("default floor, space freed")
        << QByteArray("size=1m") << qint64(-1) << qint64(52428) << true;
    QTest::newRow("set floor, still full at exit")
        << QByteArray("size=512k") << qint64(65536) << qint64(65536) << false;
}

// A small filesystem filled to just above the floor: the writer fills it up to the floor
// and no further, tells that once, and either resumes when space returns or counts the
// lost lines at the shutdown.
void TestLogger::floorOfFreeSpace()
{
    QFETCH(QByteArray, mountOptions);
    QFETCH(qint64, keepFree);
    QFETCH(qint64, floor);
    QFETCH(bool, freedAgain);
    constexpr int kLines = 400;
    constexpr std::uint64_t kAboveFloor = 16 * 1024;

    QTemporaryDir dir;
    MountGuard mount;
    const QString root = dir.filePath("small");
    QVERIFY(QDir().mkpath(root));
    if (::mount("tmpfs", root.toLocal8Bit().constData(), "tmpfs", 0, mountOptions.constData()) != 0)
        QSKIP(qPrintable(QStringLiteral("a small tmpfs cannot be mounted here (%1), so the "
                                        "floor of free space is not tried")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    mount.path = root;

    FakeClock clock;
    FileLoggerOptions options = optionsFor(dir, clock);
    options.rootDir = root.toStdString();
    if (keepFree >= 0)
        options.keepFreeBytes = std::uint64_t(keepFree);
    else
        options.keepFreeBytes.reset();
    const QString day = root + "/log/20240131";
    auto logger = std::make_unique<FileLogger>(options);
    logger->writeLine("before");
    logger->flush();

    std::uint64_t unit = 0;
    const std::uint64_t before = freeBytes(root, &unit);
    QVERIFY(unit > 0 && before > std::uint64_t(floor) + kAboveFloor);
    const QString filler = root + "/filler";
    {
        QFile fill(filler); // written out: a resized file would be sparse
        QVERIFY(fill.open(QIODevice::WriteOnly));
        const QByteArray bytes(int(before - std::uint64_t(floor) - kAboveFloor), 'f');
        QCOMPARE(fill.write(bytes), qint64(bytes.size()));
    }
    const std::uint64_t filled = freeBytes(root);
    QVERIFY(filled > std::uint64_t(floor) && filled <= std::uint64_t(floor) + kAboveFloor);

    QByteArray err;
    {
        StderrCapture capture;
        for (int i = 0; i < kLines; ++i) {
            logger->writeLine("line " + QByteArray::number(i).rightJustified(60, '.'));
            if (i % 10 == 9)
                logger->flush(); // one batch, one look at the free space
        }
        const std::uint64_t atFloor = freeBytes(root);
        QVERIFY2(atFloor >= std::uint64_t(floor), "written below the floor");
        QVERIFY2(atFloor < std::uint64_t(floor) + 3 * unit, "stopped well above the floor");
        if (freedAgain) {
            QVERIFY(QFile::remove(filler));
            logger->writeLine("after 1");
            logger->writeLine("after 2");
            logger->flush();
        }
        logger.reset(); // the shutdown
        err = capture.take();
    }

    const QByteArray paused = kStamp + "log writing paused: fewer than " +
                              QByteArray::number(floor) + " bytes would stay free for the log\n";
    QCOMPARE(err.count(paused), 1);
    QCOMPARE(err.count("写日志失败"), 0);

    QByteArray filed;
    for (const QString& name : QDir(day).entryList({"logfile_*.txt"}, QDir::Files, QDir::Name))
        filed += readAll(day + '/' + name);
    const QList<QByteArray> lines = filed.split('\n');
    int kept = 0;
    for (const QByteArray& line : lines)
        if (line.startsWith(QByteArray(kStamp + "line ")))
            QCOMPARE(line, kStamp + "line " + QByteArray::number(kept++).rightJustified(60, '.'));
    QVERIFY(kept > 0 && kept < kLines);

    const QRegularExpression resumed(
        QStringLiteral("log writing works again: (\\d+) lines? could not be written\\n"));
    const QRegularExpression atExit(
        QStringLiteral("log writing failed until exit: (\\d+) lines? could not be written\\n"));
    const QString filedText = QString::fromLatin1(filed);
    const QString errText = QString::fromUtf8(err);
    if (freedAgain) {
        QCOMPARE(filedText.count(resumed), 1);
        QCOMPARE(errText.count(resumed), 1);
        QCOMPARE(kept + resumed.match(filedText).captured(1).toInt(), kLines);
        // As after any failure, the notice follows the first lines that could be written.
        QVERIFY(filed.contains(QByteArray(kStamp + "after 1\n" + kStamp + "after 2\n" + kStamp +
                                          "log writing works again: ")));
        QCOMPARE(errText.count(atExit), 0);
    } else {
        QCOMPARE(filedText.count(resumed), 0);
        QCOMPARE(errText.count(atExit), 1);
        QCOMPARE(kept + atExit.match(errText).captured(1).toInt(), kLines);
    }
}

void TestLogger::floorFromConfiguration_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<qint64>("bytes"); // -1: the default floor
    QTest::newRow("MiB") << QByteArray("[log]\nkeep_free_mib=100\n") << qint64(104857600);
    QTest::newRow("none") << QByteArray("[log]\nkeep_free_mib=0\n") << qint64(0);
    QTest::newRow("missing") << QByteArray("[comm]\nport=ttyS0\n") << qint64(-1);
    QTest::newRow("not a number") << QByteArray("[log]\nkeep_free_mib=lots\n") << qint64(-1);
    QTest::newRow("negative") << QByteArray("[log]\nkeep_free_mib=-5\n") << qint64(-1);
    QTest::newRow("fraction") << QByteArray("[log]\nkeep_free_mib=1.5\n") << qint64(-1);
    QTest::newRow("beyond 64 bits")
        << QByteArray("[log]\nkeep_free_mib=18446744073709551615\n") << qint64(-1);
}

void TestLogger::floorFromConfiguration()
{
    QFETCH(QByteArray, ini);
    QFETCH(qint64, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath("ZPR_conf.ini");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(ini), qint64(ini.size()));
    file.close();
    const std::optional<std::uint64_t> floor = FileLogger::keepFreeFromConfig(path);
    QCOMPARE(floor.has_value(), bytes >= 0);
    if (floor)
        QCOMPARE(qint64(*floor), bytes);
}

// ---- Standard error and the debug output ------------------------------------------------

void TestLogger::sinkWritesWholeLinesInOrder()
{
    PacketPipe pipe;
    const std::size_t kBlock = 64;
    QByteArray sent;
    {
        StderrSink sink(pipe.fds[0], kEndlessPoll, kBlock);
        const QList<QByteArray> lines{"short\n",
                                      QByteArray(40, 'a') + '\n',
                                      "two\nlines\n",
                                      QByteArray(30, 'b') + '\n',
                                      QByteArray(100, 'c') + '\n', // larger than a block
                                      "tail\n"};
        sink.write(lines[0].constData(), std::size_t(lines[0].size()));
        sent += lines[0];
        QVERIFY2(packets(pipe.fds[1]).isEmpty(), "a line left before its block filled");
        for (int i = 1; i < lines.size(); ++i) {
            sink.write(lines[i].constData(), std::size_t(lines[i].size()));
            sent += lines[i];
        }
        sink.flush();
    }
    const QList<QByteArray> got = packets(pipe.fds[1]);
    QVERIFY(got.size() > 1);
    for (const QByteArray& packet : got) {
        QVERIFY2(packet.endsWith('\n'), packet.constData());
        QVERIFY(packet.size() <= int(kBlock) || packet == QByteArray(100, 'c') + '\n');
    }
    QCOMPARE(got.join(), sent);
}

void TestLogger::sinkFlushesWithinItsDelay()
{
    PacketPipe pipe;
    StderrSink sink(pipe.fds[0], std::chrono::milliseconds(20));
    sink.write(std::string("waits for no flush\n"));
    QVERIFY(waitReadable(pipe.fds[1]));
    QCOMPARE(packets(pipe.fds[1]), QList<QByteArray>{"waits for no flush\n"});
}

void TestLogger::sinkWritesStraightAfterShutdown()
{
    PacketPipe pipe;
    StderrSink sink(pipe.fds[0], kEndlessPoll);
    sink.write(std::string("buffered\n"));
    sink.shutdown();
    QCOMPARE(packets(pipe.fds[1]), QList<QByteArray>{"buffered\n"});
    sink.write(std::string("late\n"));
    QCOMPARE(packets(pipe.fds[1]), QList<QByteArray>{"late\n"});
}

// A reader that stops taking standard error: writing never waits for it, the log files get
// every line, and the echo has one gap, told once in its place and in the log.
void TestLogger::stalledReaderDropsEchoOnly_data()
{
    QTest::addColumn<int>("batchLines");
    QTest::newRow("line by line") << 1;
    QTest::newRow("in batches of 10") << 10;
}

void TestLogger::stalledReaderDropsEchoOnly()
{
    QFETCH(int, batchLines);
    constexpr int kLines = 2000;
    int fds[2] = {-1, -1};
    QCOMPARE(pipe(fds), 0);
    const auto closeBoth = qScopeGuard([&] {
        if (fds[0] >= 0)
            close(fds[0]);
        close(fds[1]);
    });
    const int pipeSize = fcntl(fds[1], F_SETPIPE_SZ, 4096);
    QVERIFY(pipeSize > 0);
    // The pipe is full before the first line, so the whole gap is one stall however slowly
    // the sink's thread is scheduled on a loaded machine.
    const QByteArray filler(4, 'x');
    QCOMPARE(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    int filled = 0;
    while (write(fds[1], filler.constData(), size_t(filler.size())) == filler.size())
        filled += filler.size();
    QCOMPARE(fcntl(fds[1], F_SETFL, 0), 0);
    QTemporaryDir dir;
    FakeClock clock;
    QByteArray err;
    {
        StderrSink sink(fds[1], std::chrono::milliseconds(5), 256, 1024);
        // A failed check must not leave the sink's thread writing into a pipe nobody reads.
        const auto unblockSink = qScopeGuard([&] {
            std::signal(SIGPIPE, SIG_IGN);
            close(fds[0]);
            fds[0] = -1;
        });
        FileLoggerOptions options = optionsFor(dir, clock);
        options.echoSink = &sink;
        FileLogger logger(options);
        std::optional<FileLogger::Batch> batch;
        for (int i = 0; i < kLines; ++i) {
            if (i % batchLines == 0) {
                batch.reset();
                batch.emplace(logger);
            }
            logger.writeLine("line " + QByteArray::number(i));
        }
        batch.reset();
        logger.flush(); // the log files do not wait for standard error
        QByteArray filed = readAll(dayFile(dir, 0));
        QCOMPARE(filed.count('\n'), kLines);

        // Reading resumes: what waited comes out, then the notice.
        const QRegularExpression notice(
            QStringLiteral("standard error stalled: (\\d+) lines? dropped from the echo\\n"));
        QDeadlineTimer deadline(kEventTimeoutMs);
        while (!notice.match(QString::fromLatin1(err)).hasMatch() && !deadline.hasExpired()) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, int(std::max<qint64>(deadline.remainingTime(), 0))) != 1)
                break;
            char buffer[4096];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n > 0)
                err.append(buffer, int(n));
        }
        logger.writeLine("after");
        logger.flush();
        QCOMPARE(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
        char buffer[4096];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
            err.append(buffer, int(n));
        filed = readAll(dayFile(dir, 0));
        QVERIFY(err.size() >= filled);
        QCOMPARE(err.left(filled), QByteArray(filled, 'x'));
        err.remove(0, filled);
        const QString errText = QString::fromLatin1(err);
        const QString filedText = QString::fromLatin1(filed);
        QCOMPARE(errText.count(notice), 1);
        QCOMPARE(filedText.count(notice), 1);
        const int dropped = notice.match(errText).captured(1).toInt();
        QCOMPARE(notice.match(filedText).captured(1).toInt(), dropped);

        // On standard error: lines 0 to a - 1, the notice, lines a + dropped on.
        const QList<QByteArray> echoed = err.split('\n');
        int next = 0;
        bool gapSeen = false;
        for (const QByteArray& line : echoed) {
            if (line.isEmpty())
                continue;
            if (line.contains("standard error stalled")) {
                QVERIFY(!gapSeen && dropped > 0);
                gapSeen = true;
                next += dropped;
            } else if (next < kLines) {
                QCOMPARE(line, kStamp + "line " + QByteArray::number(next++));
            } else {
                QCOMPARE(line, kStamp + "after");
                ++next;
            }
        }
        QVERIFY(gapSeen);
        QCOMPARE(next, kLines + 1);
        QVERIFY(filed.endsWith(QByteArray(kStamp + "after\n")));
        QCOMPARE(filed.count('\n'), kLines + 2);
    }
}

void TestLogger::shutdownGivesUpOnStalledReader_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("room");
    using Kind = StalledReader::Kind;
    QTest::newRow("pipe, full") << int(Kind::Pipe) << 0;
    QTest::newRow("pipe, room for some lines") << int(Kind::Pipe) << 4096;
    QTest::newRow("non-blocking pipe, room for some lines") << int(Kind::NonBlockingPipe) << 4096;
    QTest::newRow("packet pipe, full") << int(Kind::PacketPipe) << 0;
    QTest::newRow("socket, full") << int(Kind::Socket) << 0;
}

// A reader that takes nothing more: the stop waits its bound, then gives up; every line is
// whole on the reader's side, or told in a gap while running, or counted once in what the
// stop returns and hands to the exit notice; a write afterwards is dropped without waiting.
void TestLogger::shutdownGivesUpOnStalledReader()
{
    QFETCH(int, kind);
    QFETCH(int, room);
    constexpr int kLines = 3000;
    constexpr std::chrono::milliseconds kBound{100};
    const QByteArray gapLine = "gap";
    StalledReader reader(StalledReader::Kind(kind), room);
    std::signal(SIGPIPE, SIG_IGN);

    std::uint64_t returned = 0;
    std::vector<std::uint64_t> gaps;
    std::vector<std::uint64_t> told;
    {
        // Blocks larger than a pipe takes whole, so that a line can be cut; room for fewer
        // lines than are written, so that lines are dropped while running.
        StderrSink sink(reader.writeFd, std::chrono::milliseconds(5), 8192, 16384);
        int owner = 0;
        sink.setDropNotice(
            &owner,
            [&](std::uint64_t lines) {
                gaps.push_back(lines);
                return gapLine.toStdString() + "\n";
            },
            [&told](std::uint64_t lines) { told.push_back(lines); });
        for (int i = 0; i < kLines; ++i)
            sink.write("line " + std::to_string(i) + "\n");
        QVERIFY(returnsWithin(
            kEventTimeoutMs, [&] { returned = sink.shutdown(kBound); }, [&] { reader.drain(); }));
        QVERIFY(returnsWithin(
            kEventTimeoutMs, [&] { sink.write(std::string("late\n")); }, [&] { reader.drain(); }));
    }
    QByteArray got = reader.drain();
    QVERIFY(got.startsWith(reader.filler));
    got.remove(0, reader.filler.size());

    // Whole lines in order, jumps only where a gap is told, perhaps one cut line at the end.
    QList<QByteArray> lines = got.split('\n');
    const QByteArray cut = lines.takeLast();
    std::uint64_t next = 0;
    std::size_t gap = 0;
    int written = 0;
    for (const QByteArray& line : lines) {
        if (line == gapLine) {
            QVERIFY(gap < gaps.size());
            next += gaps[gap++];
        } else {
            const QByteArray expected = "line " + QByteArray::number(qulonglong(next));
            QVERIFY2(line == expected, QByteArray(line + " in place of " + expected).constData());
            ++next;
            ++written;
        }
    }
    // A gap's notice cut short was told all the same.
    if (gap + 1 == gaps.size() && !cut.isEmpty() && gapLine.startsWith(cut))
        next += gaps[gap++];
    QCOMPARE(gap, gaps.size());
    qInfo("%d lines written, %d gaps told, %llu lost at the stop", written, int(gaps.size()),
          static_cast<unsigned long long>(returned));
    QVERIFY(room == 0 || written > 0);
    QVERIFY(returned > 0);
    QCOMPARE(next + returned, std::uint64_t(kLines));
    QCOMPARE(told, std::vector<std::uint64_t>{returned});
    QVERIFY(!got.contains("late"));
}

void TestLogger::echoLostAtExitIsTheLogsLastLine_data()
{
    QTest::addColumn<bool>("stalled");
    QTest::newRow("standard error stalled") << true;
    QTest::newRow("standard error taken") << false;
}

void TestLogger::echoLostAtExitIsTheLogsLastLine()
{
    QFETCH(bool, stalled);
    constexpr int kLines = 50;
    StalledReader reader(StalledReader::Kind::Pipe, 0);
    QTemporaryFile taken;
    QVERIFY(taken.open());
    QTemporaryDir dir;
    FakeClock clock;
    std::uint64_t lost = 0;
    {
        StderrSink sink(stalled ? reader.writeFd : taken.handle(), std::chrono::milliseconds(5));
        FileLoggerOptions options = optionsFor(dir, clock);
        options.echoSink = &sink;
        FileLogger logger(options);
        for (int i = 0; i < kLines; ++i)
            logger.writeLine("line " + QByteArray::number(i));
        logger.shutdown();
        QVERIFY(returnsWithin(
            kEventTimeoutMs, [&] { lost = sink.shutdown(std::chrono::milliseconds(100)); },
            [&] { reader.drain(); }));
    }
    const QList<QByteArray> filed = readAll(dayFile(dir, 0)).split('\n');
    QCOMPARE(filed.size(), kLines + (stalled ? 2 : 1));
    for (int i = 0; i < kLines; ++i)
        QCOMPARE(filed[i], kStamp + "line " + QByteArray::number(i));
    QCOMPARE(filed.last(), QByteArray());
    if (stalled) {
        QCOMPARE(lost, std::uint64_t(kLines));
        QCOMPARE(filed[kLines], kStamp + "standard error stalled until exit: " +
                                    QByteArray::number(kLines) + " lines dropped from the echo");
    } else {
        QCOMPARE(lost, std::uint64_t(0));
        QVERIFY(taken.seek(0));
        QCOMPARE(taken.readAll().count('\n'), kLines);
    }
}

void TestLogger::debugOutputAsDefaultHandler_data()
{
    QTest::addColumn<QString>("pattern"); // empty: Qt's default pattern
    QTest::addColumn<QByteArray>("expected");
    // The log echo and the debug lines, in the order in which they were made.
    QTest::newRow("default pattern")
        << QString()
        << kStamp + "echo one\n" + "plain debug\n" + "rv.test: a warning\n" + "\n" + kStamp +
               "echo two\n" + "info 串口\n";
    QTest::newRow("a pattern of the user's")
        << QStringLiteral("%{type}|%{if-category}%{category}|%{endif}%{message}")
        << kStamp + "echo one\n" + "debug|plain debug\n" + "warning|rv.test|a warning\n" +
               "debug|\n" + kStamp + "echo two\n" + "info|info 串口\n";
}

void TestLogger::debugOutputAsDefaultHandler()
{
    QFETCH(QString, pattern);
    QFETCH(QByteArray, expected);
    if (qEnvironmentVariableIsSet("QT_MESSAGE_PATTERN"))
        QSKIP("QT_MESSAGE_PATTERN is set: the default pattern cannot be checked");
    const QString defaultPattern = QStringLiteral("%{if-category}%{category}: %{endif}%{message}");
    if (!pattern.isEmpty())
        qSetMessagePattern(pattern);
    QTemporaryDir dir;
    FakeClock clock;
    FileLogger logger(optionsFor(dir, clock));
    const QtMessageHandler previous = qInstallMessageHandler(&bufferedMessageHandler);
    QByteArray err;
    {
        StderrCapture capture;
        logger.writeLine("echo one");
        qDebug("plain debug");
        qCWarning(lcTest, "a warning");
        qDebug("%s", "");
        logger.writeLine("echo two");
        qInfo() << "info" << QStringLiteral("串口").toUtf8().constData();
        err = capture.take();
    }
    qInstallMessageHandler(previous);
    qSetMessagePattern(defaultPattern);
    QCOMPARE(err, expected);
}

/// qFatal still aborts, and what was buffered before it (echo and debug) is out first.
void TestLogger::fatalMessageIsOutBeforeAbort()
{
    QTemporaryDir dir;
    QProcess helper;
    helper.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_MESSAGE_PATTERN");
    helper.setProcessEnvironment(env);
    helper.start(QCoreApplication::applicationDirPath() + "/tst_logger_exit_helper",
                 QStringList{"fatal"});
    QVERIFY(helper.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
    QString err = QString::fromUtf8(helper.readAllStandardError());
    err.remove(
        QRegularExpression(QStringLiteral("^\\[[^\\]]*\\] "), QRegularExpression::MultilineOption));
    QCOMPARE(err,
             QStringLiteral("exit line 0\nexit debug 0\nexit line 1\nexit debug 1\nfatal text\n"));
}

void TestLogger::floorArithmetic_data()
{
    constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    QTest::addColumn<bool>("byDefault");
    QTest::addColumn<quint64>("keepFree"); // when not by default
    QTest::addColumn<quint64>("total");
    QTest::addColumn<quint64>("free");
    QTest::addColumn<quint64>("block");
    QTest::addColumn<quint64>("room");
    // The default: 5 % below 20 GiB, 1 GiB from there on.
    QTest::newRow("default, 5 % of 10 GiB")
        << true << quint64(0) << quint64(10 * kGiB) << quint64(2 * kGiB) << quint64(4096)
        << quint64(2 * kGiB - kGiB / 2 - 4096);
    QTest::newRow("default, 20 GiB: both bounds meet")
        << true << quint64(0) << quint64(20 * kGiB) << quint64(3 * kGiB) << quint64(4096)
        << quint64(2 * kGiB - 4096);
    QTest::newRow("default, capped at 1 GiB")
        << true << quint64(0) << quint64(500 * kGiB) << quint64(3 * kGiB) << quint64(4096)
        << quint64(2 * kGiB - 4096);
    // 5 % of a size that is no multiple of 100, and of one whose 5 % would overflow.
    QTest::newRow("default, 5 % of 1999 bytes")
        << true << quint64(0) << quint64(1999) << quint64(1000) << quint64(1)
        << quint64(1000 - 99 - 1);
    QTest::newRow("default, largest filesystem")
        << true << quint64(0) << quint64(kMax) << quint64(2 * kGiB) << quint64(512)
        << quint64(kGiB - 512);
    QTest::newRow("configured") << false << quint64(65536) << quint64(10 * kGiB) << quint64(100000)
                                << quint64(1024) << quint64(100000 - 65536 - 1024);
    QTest::newRow("configured above the default cap")
        << false << quint64(2 * kGiB) << quint64(500 * kGiB) << quint64(3 * kGiB) << quint64(4096)
        << quint64(kGiB - 4096);
    QTest::newRow("configured, free just at floor and block")
        << false << quint64(65536) << quint64(kGiB) << quint64(65536 + 1024) << quint64(1024)
        << quint64(0);
    QTest::newRow("configured, free below the floor")
        << false << quint64(65536) << quint64(kGiB) << quint64(1000) << quint64(1024) << quint64(0);
    QTest::newRow("configured near the largest value: no room, no wrap")
        << false << quint64(kMax - 100) << quint64(kMax) << quint64(kMax) << quint64(4096)
        << quint64(0);
    // 0 as figures: only the block aside (the logger does not look at the filesystem then).
    QTest::newRow("none") << false << quint64(0) << quint64(kGiB) << quint64(8192) << quint64(4096)
                          << quint64(4096);
    QTest::newRow("unknown block size counts as 1")
        << false << quint64(100) << quint64(kGiB) << quint64(1000) << quint64(0)
        << quint64(1000 - 100 - 1);
}

// The room above the floor, from a filesystem's figures.
void TestLogger::floorArithmetic()
{
    QFETCH(bool, byDefault);
    QFETCH(quint64, keepFree);
    QFETCH(quint64, total);
    QFETCH(quint64, free);
    QFETCH(quint64, block);
    QFETCH(quint64, room);
    const std::optional<std::uint64_t> keep =
        byDefault ? std::nullopt : std::optional<std::uint64_t>(keepFree);
    const FreeSpaceFloor::Room got = FreeSpaceFloor::roomFor(keep, total, free, block);
    QCOMPARE(quint64(got.bytes), room);
    QCOMPARE(quint64(got.blockSize), std::max<quint64>(block, 1));
}

// On a real folder: no floor looks at nothing; a floor larger than any filesystem leaves no
// room and is the one told; a folder that is not there falls back, then gives up on a floor.
void TestLogger::floorOnAFolder()
{
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    QTemporaryDir dir;
    const std::string here = dir.path().toStdString();
    const std::string missing = here + "/missing";

    FreeSpaceFloor none(std::uint64_t(0));
    const FreeSpaceFloor::Room unlimited = none.room(here, here);
    QCOMPARE(unlimited.bytes, kMax);
    QCOMPARE(unlimited.blockSize, std::uint64_t(1));
    QCOMPARE(none.inUse(), std::uint64_t(0));

    const std::uint64_t huge = kMax / 2;
    FreeSpaceFloor full(huge);
    const FreeSpaceFloor::Room room = full.room(missing, here);
    QCOMPARE(room.bytes, std::uint64_t(0));
    QVERIFY(room.blockSize >= 1);
    QCOMPARE(full.inUse(), huge);

    FreeSpaceFloor lost(huge);
    QCOMPARE(lost.room(missing, missing + "/too").bytes, kMax);
    QCOMPARE(lost.inUse(), std::uint64_t(0));

    // The default floor is below what the filesystem holds free, unless it is nearly full.
    FreeSpaceFloor byDefault(std::nullopt);
    byDefault.room(here, here);
    QVERIFY(byDefault.inUse() > 0);
    QVERIFY(byDefault.inUse() <= FreeSpaceFloor::kDefaultMaxBytes);
}

void TestLogger::blockCostRoundsUp()
{
    FreeSpaceFloor::Room room;
    room.blockSize = 4096;
    QCOMPARE(room.cost(0), std::uint64_t(0));
    QCOMPARE(room.cost(1), std::uint64_t(4096));
    QCOMPARE(room.cost(4096), std::uint64_t(4096));
    QCOMPARE(room.cost(4097), std::uint64_t(8192));
    room.blockSize = 1;
    QCOMPARE(room.cost(4097), std::uint64_t(4097));
}

// Past the backlog bound every line is dropped, however small, until the writer takes the
// queue; a line larger than the bound still goes into an empty queue; the wake size is
// reported once, as it is crossed; sequence numbers count queued lines only.
void TestLogger::queueDropsOneGapUntilTaken()
{
    LogQueue queue(100, 50);
    const std::string big(150, 'b');
    const std::string small(30, 's');

    const LogQueue::Pushed first = queue.push(big, 20240131, 7);
    QVERIFY(first.queued);
    QVERIFY(first.reachedWake);
    QCOMPARE(queue.frontTimeMs(), std::uint64_t(7));
    QVERIFY(queue.atWake());
    QVERIFY(!queue.push(small, 20240131, 8).queued);
    QVERIFY(!queue.push(std::string(1, 'x'), 20240131, 9).queued);
    QCOMPARE(queue.lines(), std::size_t(1));
    QCOMPARE(queue.lastSeq(), std::uint64_t(1));

    LogQueue::Taken taken = queue.take();
    QCOMPARE(taken.dropped, std::uint64_t(2));
    QCOMPARE(taken.lastSeq, std::uint64_t(1));
    QCOMPARE(taken.stores.size(), std::size_t(1));
    QCOMPARE(taken.stores[0].bytes, big);
    QCOMPARE(queue.lines(), std::size_t(0));
    QVERIFY(!queue.atWake());

    // After the take the gap is over: lines are queued again up to the bound.
    const LogQueue::Pushed a = queue.push(small, 20240201, 10);
    const LogQueue::Pushed b = queue.push(small, 20240201, 11);
    const LogQueue::Pushed c = queue.push(small, 20240201, 12);
    QVERIFY(a.queued && !a.reachedWake);
    QVERIFY(b.queued && b.reachedWake);
    QVERIFY(c.queued && !c.reachedWake);
    QVERIFY(!queue.push(small, 20240201, 13).queued); // 120 bytes would pass the bound
    QCOMPARE(queue.frontTimeMs(), std::uint64_t(10));
    taken = queue.take();
    QCOMPARE(taken.dropped, std::uint64_t(1));
    QCOMPARE(taken.lastSeq, std::uint64_t(4));
    QCOMPARE(taken.stores.size(), std::size_t(1));
    const LogLineStore& store = taken.stores[0];
    QCOMPARE(store.bytes, small + small + small);
    QCOMPARE(store.lines.size(), std::size_t(3));
    QCOMPARE(store.lines[2].end, std::uint32_t(90));
    QCOMPARE(store.lines[2].date, std::int32_t(20240201));
}

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
