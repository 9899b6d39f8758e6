// Tests of the asynchronous file logger and of CondLock.
// Timing, clock, size limit and root folder are constructor parameters, so nothing here
// waits for the defined 3000 ms / 5000 ms.

#include "CondLock.h"
#include "FileLogger.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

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
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void lineFormat_data();
    void lineFormat();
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
    void concurrentWritersLoseNothing();
    void instanceUsesWorkingDirectory();
    void deletedWorkingDirectoryKeepsRootRelative();
    void instanceWritesEveryLineAtProcessExit();
    void nowMsFollowsCalendarTime();
    void condLockWaitAndWakeOne();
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
    QCOMPARE(readAll(dayFile(dir, 0)), kStamp + "kept\n"); // the failed line is dropped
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
void TestLogger::instanceWritesEveryLineAtProcessExit()
{
    QTemporaryDir dir;
    QProcess helper;
    helper.setWorkingDirectory(dir.path());
    helper.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    helper.start(QCoreApplication::applicationDirPath() + "/tst_logger_exit_helper",
                 QStringList{"3"});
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
        QVERIFY(lines[i].endsWith(QByteArray("] exit line " + QByteArray::number(i))));
    }
    const QDate today = QDate::currentDate();
    QVERIFY(days.first() == today.toString("yyyyMMdd") ||
            days.first() == today.addDays(-1).toString("yyyyMMdd"));
}

void TestLogger::nowMsFollowsCalendarTime()
{
    const std::uint64_t before = static_cast<std::uint64_t>(std::time(nullptr)) * 1000;
    const std::uint64_t now = FileLogger::nowMs();
    const std::uint64_t after = static_cast<std::uint64_t>(std::time(nullptr)) * 1000 + 999;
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

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
