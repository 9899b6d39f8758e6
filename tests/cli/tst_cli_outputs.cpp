// The files rv7350 writes, run as a user runs it: the report page and summary, the
// recording of a stream and standard output, each into what the user named (a regular
// file, a symbolic link, a device node, a FIFO, a socket, a folder it may not write); the
// rows of --count with their occupancy; log2csv on standard input and with a reader that
// goes away; a recording across a lost port.

#include "FrameCodec.h"
#include "OutputFile.h"
#include "ProgramRun.h"
#include "PtyPair.h"
#include "SimulatorProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <future>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char* const Cli = RV7350_CLI;
const char* const Sim = RV7350_SIM;
constexpr int RunTimeoutMs = 60000;

ProgramRun runCli(const QStringList& arguments, const QString& workDir = QString(),
                  const QProcessEnvironment& environment = QProcessEnvironment())
{
    return runProgram(QString::fromLocal8Bit(Cli), arguments, workDir, RunTimeoutMs, environment);
}

/// The environment for a run as another user: a sanitizer's suppressions file may lie in a
/// folder only its owner can enter, so it is handed over as a readable copy.
QProcessEnvironment environmentForAnotherUser(const QString& copies)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QRegularExpression suppressions("suppressions=([^:]+)");
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        QString value = environment.value(name);
        const QRegularExpressionMatch match = suppressions.match(value);
        if (!match.hasMatch())
            continue;
        const QString copy = copies + "/" + name + ".supp";
        QFile::remove(copy);
        QFile::copy(match.captured(1), copy);
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ReadOther);
        value.replace(match.capturedStart(1), match.capturedLength(1), copy);
        environment.insert(name, value);
    }
    return environment;
}

/// Runs rv7350 as the user nobody, with no groups (the caller must be root).
ProgramRun runCliAsNobody(const QStringList& arguments, const QString& copies)
{
    return runProgram("setpriv",
                      QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                  QString::fromLocal8Bit(Cli)} +
                          arguments,
                      QString(), RunTimeoutMs, environmentForAnotherUser(copies));
}

#define RUN_OK(run)                                                                                \
    do {                                                                                           \
        const ProgramRun& done_ = (run);                                                           \
        QVERIFY2(done_.finished, "rv7350 did not end");                                            \
        QVERIFY2(done_.status == 0, done_.err.constData());                                        \
    } while (false)

/// A stamped log line at `ms` after 10:00 of a fixed day.
QByteArray stamped(int ms, const QByteArray& text)
{
    const QTime time = QTime(10, 0).addMSecs(ms);
    return "[2026-12-18 " + time.toString("HH:mm:ss.zzz").toLatin1() + "] " + text + '\n';
}

/// The target-in-area report of the occupancy `bits` (a byte per area, 1 when occupied).
QByteArray areaReport(int bits)
{
    QByteArray payload;
    for (int area = 0; area < 3; ++area)
        payload.append(char((bits >> area) & 1));
    return codec::buildFrame(codec::TargetAreaReport, payload);
}

/// A read of one target report (one target at x, y in tenths of a metre) and its
/// target-in-area report.
QByteArray receivedLine(int ms, int x, int y, int areaBits)
{
    QByteArray target;
    target.append(char(x)).append(char(y));
    const QByteArray bytes = codec::buildFrame(codec::TargetReport, target) + areaReport(areaBits);
    return stamped(ms, "RecvData:" + codec::hexText(bytes));
}

/// A short session as the link logs it: an opening, a few reads, a loss.
QByteArray sessionLog()
{
    QByteArray log = stamped(0, "serial port:/dev/ttyUSB0,Buadrate：9600, result:OK");
    for (int i = 0; i < 20; ++i)
        log += receivedLine(100 + 100 * i, i - 10, 20 + i, i % 2);
    return log + stamped(2500, "comm disconnected...");
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct stat statOf(const QString& path)
{
    struct stat facts = {};
    if (::lstat(QFile::encodeName(path).constData(), &facts) != 0)
        facts.st_mode = 0;
    return facts;
}

bool makeNode(const QString& path, int major, int minor)
{
    return ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, makedev(major, minor)) == 0;
}

bool makeFifo(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

/// A listening Unix socket at a path; closed at destruction.
class ListeningSocket
{
public:
    explicit ListeningSocket(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (std::size_t(name.size()) >= sizeof(address.sun_path))
            return;
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 &&
            (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
             ::listen(m_fd, 1) != 0)) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~ListeningSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    bool isValid() const { return m_fd >= 0; }

    /// What the first client that connected sent, up to its end (it must have connected).
    QByteArray takeClientBytes()
    {
        const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return QByteArray();
        QByteArray got;
        char buffer[4096];
        for (ssize_t n; (n = ::read(client, buffer, sizeof(buffer))) > 0;)
            got.append(buffer, int(n));
        ::close(client);
        return got;
    }

private:
    int m_fd = -1;
};

/// `cat PATH`: the reader of a FIFO, started before the writer opens it.
bool startReader(QProcess& reader, const QString& path)
{
    reader.start("cat", {path});
    return reader.waitForStarted(10000);
}

QJsonObject eventsOf(const QString& summary)
{
    return QJsonDocument::fromJson(readFile(summary)).object().value("events").toObject();
}

/// The data rows (header and gap notes left out) of CSV output.
QList<QByteArray> dataRows(const QByteArray& csv)
{
    QList<QByteArray> rows;
    for (const QByteArray& line : csv.split('\n'))
        if (!line.isEmpty() && !line.startsWith("time,"))
            rows << line;
    return rows;
}

} // namespace

class CliOutputsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unfinishedFileLeavesTheOldOne_data();
    void unfinishedFileLeavesTheOldOne();
    void reportOutputs_data();
    void reportOutputs();
    void reportWaitsForAFifosReaderUntilASignal();
    void reportIntoAFolderNobodyMayWrite_data();
    void reportIntoAFolderNobodyMayWrite();
    void recordingInPlace_data();
    void recordingInPlace();
    void countRowsCarryTheirOwnOccupancy_data();
    void countRowsCarryTheirOwnOccupancy();
    void log2csvReadsStandardInput_data();
    void log2csvReadsStandardInput();
    void log2csvStopsWhenItsReaderGoes_data();
    void log2csvStopsWhenItsReaderGoes();
    void recordingHoldsTheLoss_data();
    void recordingHoldsTheLoss();
};

void CliOutputsTest::initTestCase()
{
    QVERIFY(QFileInfo::exists(QString::fromLocal8Bit(Cli)));
    // A child that ends while this test still writes to it must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
}

void CliOutputsTest::unfinishedFileLeavesTheOldOne_data()
{
    QTest::addColumn<QByteArray>("old"); // empty: a new name
    QTest::newRow("a regular file") << QByteArray("old page\n");
    QTest::newRow("a new name") << QByteArray();
}

// A whole file that is not committed (a run that fails before its end) leaves what was
// there, and no temporary file; what is committed shows only at the commit.
void CliOutputsTest::unfinishedFileLeavesTheOldOne()
{
    QFETCH(QByteArray, old);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("page.html");
    if (!old.isEmpty())
        QVERIFY(writeFile(path, old));
    const auto names = [&dir] {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    const QStringList before = names();
    {
        companion::OutputFile file(path, companion::OutputFile::Kind::Whole);
        QVERIFY2(file.open(), qPrintable(file.error()));
        QVERIFY(file.write("half a pa"));
        QCOMPARE(readFile(path), old);
    }
    QCOMPARE(readFile(path), old);
    QCOMPARE(names(), before);

    companion::OutputFile file(path, companion::OutputFile::Kind::Whole);
    QVERIFY(file.open());
    QVERIFY(file.write("new page\n"));
    QCOMPARE(readFile(path), old);
    QVERIFY2(file.commit(), qPrintable(file.error()));
    QCOMPARE(readFile(path), QByteArray("new page\n"));
    QCOMPARE(names(), QStringList{"page.html"});
}

void CliOutputsTest::reportOutputs_data()
{
    QTest::addColumn<QString>("option"); // which file the target is: the page or the summary
    QTest::addColumn<QString>("kind");
    for (const char* option : {"-o", "--json"}) {
        for (const char* kind : {"new file", "regular file", "hard-linked file", "symbolic link",
                                 "symbolic link to a new file", "full device", "null device",
                                 "FIFO", "socket", "folder"})
            QTest::addRow("%s into a %s", option, kind) << QString(option) << QString(kind);
    }
}

// What the user named is written, and stays what it is: a device node, a FIFO or a socket
// is written in place, a link keeps pointing where it did, a file keeps its mode.
void CliOutputsTest::reportOutputs()
{
    QFETCH(QString, option);
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("s.log"), sessionLog()));
    const QString target = dir.filePath("target");
    const QString named = dir.filePath("named");
    // The readers of the FIFO and the socket take the bytes while the run writes them, so
    // that a page larger than the kernel's buffers cannot stall it.
    QProcess reader;
    QTemporaryDir readerDir;
    std::unique_ptr<ListeningSocket> socket;
    std::future<QByteArray> socketBytes;
    if (kind == "regular file") {
        QVERIFY(writeFile(named, "old"));
        QVERIFY(::chmod(QFile::encodeName(named).constData(), 0604) == 0);
    } else if (kind == "hard-linked file") {
        QVERIFY(writeFile(target, "old"));
        QVERIFY(::link(QFile::encodeName(target).constData(),
                       QFile::encodeName(named).constData()) == 0);
    } else if (kind == "symbolic link") {
        QVERIFY(writeFile(target, "old"));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
        QVERIFY(QFile::link("target", named));
    } else if (kind == "symbolic link to a new file") {
        QVERIFY(QFile::link("target", named));
    } else if (kind == "full device") {
        QVERIFY(makeNode(named, 1, 7));
    } else if (kind == "null device") {
        QVERIFY(makeNode(named, 1, 3));
    } else if (kind == "FIFO") {
        QVERIFY(makeFifo(named));
        reader.setStandardOutputFile(readerDir.filePath("read"));
        QVERIFY(startReader(reader, named));
    } else if (kind == "socket") {
        socket = std::make_unique<ListeningSocket>(named);
        QVERIFY(socket->isValid());
        socketBytes =
            std::async(std::launch::async, [&socket] { return socket->takeClientBytes(); });
    } else if (kind == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("named"));
    }
    const struct stat before = statOf(named);

    // The other file of the two goes to a plain new name.
    QStringList arguments{"report", dir.filePath("s.log")};
    if (option == "-o")
        arguments << "-o" << named << "--json" << dir.filePath("other.json");
    else
        arguments << "-o" << dir.filePath("other.html") << "--json" << named;
    const ProgramRun run = runCli(arguments, dir.path());
    QVERIFY(run.finished);
    const auto looksRight = [&option](const QByteArray& bytes) {
        return option == "-o" ? bytes.startsWith("<!DOCTYPE html>") && bytes.endsWith("</html>\n")
                              : !QJsonDocument::fromJson(bytes).object().isEmpty();
    };

    if (kind == "full device" || kind == "folder") {
        QCOMPARE(run.status, 6);
        const QString reason = kind == "folder" ? "Is a directory" : "No space left on device";
        QCOMPARE(QString::fromUtf8(run.err).trimmed(),
                 QString("rv7350: cannot write %1: %2").arg(named, reason));
    } else {
        RUN_OK(run);
        QVERIFY2(run.err.isEmpty(), run.err.constData());
    }
    const struct stat after = statOf(named);
    // Nothing but the named file and the outputs written is left: no temporary file. The
    // page is written first; a failure ends the run there.
    QStringList expected{"named", "s.log"};
    if (kind.startsWith("symbolic link") || kind == "hard-linked file")
        expected << "target";
    if (option == "--json")
        expected << "other.html";
    else if (run.status == 0)
        expected << "other.json";
    expected.sort();
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             expected);

    if (kind == "new file") {
        QVERIFY(S_ISREG(after.st_mode));
        const mode_t mask = ::umask(0);
        ::umask(mask);
        QCOMPARE(after.st_mode & 07777, 0666 & ~mask);
        QVERIFY(looksRight(readFile(named)));
    } else if (kind == "regular file") {
        QVERIFY(S_ISREG(after.st_mode));
        QCOMPARE(after.st_mode & 07777, mode_t(0604));
        QVERIFY(looksRight(readFile(named)));
    } else if (kind == "hard-linked file") {
        // Both names keep the one file, which holds the output.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(statOf(target).st_ino, before.st_ino);
        QVERIFY(looksRight(readFile(target)));
    } else if (kind.startsWith("symbolic link")) {
        QVERIFY(S_ISLNK(after.st_mode));
        QCOMPARE(QFile::symLinkTarget(named), target);
        QVERIFY(S_ISREG(statOf(target).st_mode));
        if (kind == "symbolic link")
            QCOMPARE(statOf(target).st_mode & 07777, mode_t(0640));
        QVERIFY(looksRight(readFile(target)));
    } else if (kind.endsWith("device")) {
        QVERIFY(S_ISCHR(after.st_mode));
        QCOMPARE(after.st_rdev, before.st_rdev);
        QCOMPARE(after.st_ino, before.st_ino);
    } else if (kind == "FIFO") {
        QVERIFY(S_ISFIFO(after.st_mode));
        QVERIFY(reader.waitForFinished(20000));
        QVERIFY(looksRight(readFile(readerDir.filePath("read"))));
    } else if (kind == "socket") {
        QVERIFY(S_ISSOCK(after.st_mode));
        QCOMPARE(after.st_ino, before.st_ino);
        QVERIFY(looksRight(socketBytes.get()));
    } else if (kind == "folder") {
        QVERIFY(S_ISDIR(after.st_mode));
        QVERIFY(QDir(named).isEmpty());
    }
}

// A FIFO nobody reads yet is waited for, as a shell's redirection waits, yet Ctrl+C ends
// the wait in order, and the FIFO stays.
void CliOutputsTest::reportWaitsForAFifosReaderUntilASignal()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("s.log"), sessionLog()));
    const QString fifo = dir.filePath("page.html");
    QVERIFY(makeFifo(fifo));
    QProcess cli;
    cli.start(QString::fromLocal8Bit(Cli), {"report", dir.filePath("s.log"), "-o", fifo});
    QVERIFY(cli.waitForStarted(10000));
    // Once SIGINT is blocked, it is the program's to take (before, it would simply kill).
    const QString status = QString("/proc/%1/status").arg(cli.processId());
    const auto blocksSigint = [&status] {
        for (const QByteArray& line : readFile(status).split('\n'))
            if (line.startsWith("SigBlk:"))
                return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGINT - 1)) & 1;
        return 0ULL;
    };
    QTRY_VERIFY_WITH_TIMEOUT(blocksSigint() == 1, 20000);
    QCOMPARE(::kill(pid_t(cli.processId()), SIGINT), 0);
    QVERIFY(cli.waitForFinished(20000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 130);
    QVERIFY(S_ISFIFO(statOf(fifo).st_mode));
}

void CliOutputsTest::reportIntoAFolderNobodyMayWrite_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode"); // of root's file there before, 0 for a new name
    QTest::addColumn<int>("status");
    QTest::newRow("a folder nobody may not write, a new name") << 0755 << 0 << 6;
    QTest::newRow("a folder nobody may not write, a file nobody may not write")
        << 0755 << 0644 << 6;
    // No temporary file can be made there, but the file itself may be written: in place.
    QTest::newRow("a folder nobody may not write, a file nobody may write") << 0755 << 0666 << 0;
    // The rename could replace it, but a file nobody may write is not nobody's to replace.
    QTest::newRow("a folder nobody may write, a file nobody may not write") << 0777 << 0644 << 6;
    QTest::newRow("a folder nobody may write, a new name") << 0777 << 0 << 0;
}

void CliOutputsTest::reportIntoAFolderNobodyMayWrite()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(int, status);
    if (::geteuid() != 0)
        QSKIP("needs root, to run the program as nobody");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("s.log"), sessionLog()));
    QVERIFY(::chmod(QFile::encodeName(dir.filePath("s.log")).constData(), 0644) == 0);
    const QString page = dir.filePath("page.html");
    if (fileMode != 0) {
        QVERIFY(writeFile(page, "old"));
        QVERIFY(::chmod(QFile::encodeName(page).constData(), mode_t(fileMode)) == 0);
    }
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), mode_t(folderMode)) == 0);
    QTemporaryDir copies;
    QVERIFY(::chmod(QFile::encodeName(copies.path()).constData(), 0755) == 0);
    const ProgramRun run =
        runCliAsNobody({"report", dir.filePath("s.log"), "-o", page}, copies.path());
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0700) == 0);
    QVERIFY(run.finished);
    QCOMPARE(run.status, status);
    if (status != 0) {
        QCOMPARE(QString::fromUtf8(run.err).trimmed(),
                 QString("rv7350: cannot write %1: Permission denied").arg(page));
        QCOMPARE(readFile(page), fileMode != 0 ? QByteArray("old") : QByteArray());
    } else {
        QVERIFY2(run.err.isEmpty(), run.err.constData());
        QVERIFY(readFile(page).startsWith("<!DOCTYPE html>"));
        if (fileMode != 0)
            QCOMPARE(statOf(page).st_mode & 07777, mode_t(fileMode));
        else
            QCOMPARE(statOf(page).st_uid, uid_t(65534));
    }
    // No temporary file is left.
    QStringList expected{"s.log"};
    if (QFileInfo::exists(page))
        expected.prepend("page.html");
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             expected);
}

void CliOutputsTest::recordingInPlace_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    QTest::newRow("a FIFO with a reader") << "FIFO" << 0;
    QTest::newRow("a full device node") << "full device" << 6;
    QTest::newRow("a null device node") << "null device" << 0;
    QTest::newRow("a symbolic link") << "symbolic link" << 0;
    QTest::newRow("standard output") << "-" << 0;
}

// A recording grows as the stream runs: it is written in place, into what the user named.
void CliOutputsTest::recordingInPlace()
{
    QFETCH(QString, kind);
    QFETCH(int, status);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString named = dir.filePath("named");
    const QString target = dir.filePath("target");
    QProcess reader;
    if (kind == "FIFO") {
        QVERIFY(makeFifo(named));
        QVERIFY(startReader(reader, named));
    } else if (kind == "full device") {
        QVERIFY(makeNode(named, 1, 7));
    } else if (kind == "null device") {
        QVERIFY(makeNode(named, 1, 3));
    } else if (kind == "symbolic link") {
        QVERIFY(writeFile(target, "old"));
        QVERIFY(QFile::link("target", named));
    } else {
        named = "-";
    }
    const struct stat before = statOf(named);
    SimulatorProcess sim(Sim, {"--rate", "25", "--targets", "1", "--seed", "7"});
    QVERIFY(sim.isReady());
    const ProgramRun run =
        runCli({"targets", sim.devicePath(), "--count", "3", "--record", named}, dir.path());
    QVERIFY(run.finished);
    QCOMPARE(run.status, status);
    if (status != 0) {
        QCOMPARE(QString::fromUtf8(run.err).trimmed(),
                 QString("rv7350: cannot write %1: No space left on device").arg(named));
        QVERIFY(S_ISCHR(statOf(named).st_mode));
        QCOMPARE(statOf(named).st_rdev, before.st_rdev);
        return;
    }
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    QByteArray recording;
    QByteArray table = run.out;
    if (kind == "FIFO") {
        QVERIFY(reader.waitForFinished(20000));
        recording = reader.readAllStandardOutput();
        QVERIFY(S_ISFIFO(statOf(named).st_mode));
    } else if (kind == "symbolic link") {
        QVERIFY(S_ISLNK(statOf(named).st_mode));
        QCOMPARE(QFile::symLinkTarget(named), target);
        recording = readFile(target);
    } else if (kind == "-") {
        // The log lines and the rows share standard output, each line whole.
        table.clear();
        for (const QByteArray& line : run.out.split('\n'))
            (line.startsWith('[') ? recording : table) += line + '\n';
        table.chop(1);
    } else {
        QVERIFY(S_ISCHR(statOf(named).st_mode));
        QCOMPARE(statOf(named).st_rdev, before.st_rdev);
        return;
    }
    QVERIFY2(recording.startsWith("["), recording.constData());
    QVERIFY2(
        recording.contains(
            QString("] serial port:%1,Buadrate：9600, result:OK\n").arg(sim.devicePath()).toUtf8()),
        recording.constData());
    QVERIFY(recording.endsWith(" \n"));
    // The recording read back gives the stream's rows.
    QCOMPARE(dataRows(table).size(), 3);
    QVERIFY(writeFile(dir.filePath("copy.log"), recording));
    const ProgramRun converted = runCli({"log2csv", dir.filePath("copy.log")});
    RUN_OK(converted);
    QCOMPARE(dataRows(converted.out), dataRows(table));
}

void CliOutputsTest::countRowsCarryTheirOwnOccupancy_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("sent"); // reports the module sends
    QTest::addColumn<bool>("oneWrite");
    QTest::addColumn<bool>("json");
    QTest::newRow("--count 1") << 1 << 1 << false << false;
    QTest::newRow("--count 1, JSON lines") << 1 << 1 << false << true;
    QTest::newRow("--count 3, a read each") << 3 << 3 << false << false;
    QTest::newRow("--count 3, JSON lines") << 3 << 3 << false << true;
    // Reports beyond the count in the last read are not rows, and their occupancy does not
    // pass to the last row.
    QTest::newRow("--count 3 of 5 sent in one write") << 3 << 5 << true << false;
}

// The module sends each target report with its target-in-area report: every row carries
// the occupancy of its own report, the last one too, as log2csv of the recording does.
void CliOutputsTest::countRowsCarryTheirOwnOccupancy()
{
    QFETCH(int, count);
    QFETCH(int, sent);
    QFETCH(bool, oneWrite);
    QFETCH(bool, json);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString record = dir.filePath("session.log");
    PtyPair module;
    QVERIFY(module.isValid());
    QStringList arguments{"targets", module.slavePath(),     "--baud",   "57600",
                          "--count", QString::number(count), "--record", record};
    if (json)
        arguments << "--json";
    QProcess cli;
    cli.start(QString::fromLocal8Bit(Cli), arguments);
    QVERIFY(cli.waitForStarted(10000));
    // The port is open once it runs at the rate asked for.
    QTRY_COMPARE_WITH_TIMEOUT(module.slaveBaudRate(), 57600, 20000);
    // Report k: one target at (k, 10 + k) tenths of a metre, in the areas of bits k.
    QByteArray all;
    for (int k = 1; k <= sent; ++k) {
        QByteArray target;
        target.append(char(k)).append(char(10 + k));
        const QByteArray read = codec::buildFrame(codec::TargetReport, target) + areaReport(k);
        if (oneWrite)
            all += read;
        else
            QVERIFY(module.write(read));
    }
    if (oneWrite)
        QVERIFY(module.write(all));
    QVERIFY(cli.waitForFinished(RunTimeoutMs));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 0);
    const QByteArray out = cli.readAllStandardOutput();
    const QList<QByteArray> rows = dataRows(out);
    QCOMPARE(rows.size(), count);
    for (int i = 0; i < rows.size(); ++i) {
        const QByteArray& row = rows.at(i);
        if (json) {
            const QJsonObject object = QJsonDocument::fromJson(row).object();
            QCOMPARE(object.value("report").toInt(), i + 1);
            QVERIFY2(object.value("areas").toInt(-1) == i + 1, row.constData());
        } else {
            const QList<QByteArray> fields = row.split(',');
            QCOMPARE(fields.size(), 6);
            QCOMPARE(fields.at(1).toInt(), i + 1);
            QVERIFY2(fields.at(5) == QByteArray::number(i + 1), row.constData());
        }
    }
    // The recording read back gives the same rows, times included.
    QStringList convert{"log2csv", record};
    if (json)
        convert << "--json";
    const ProgramRun converted = runCli(convert);
    RUN_OK(converted);
    QCOMPARE(dataRows(converted.out).mid(0, rows.size()), rows);
}

void CliOutputsTest::log2csvReadsStandardInput_data()
{
    QTest::addColumn<bool>("pipe");
    QTest::newRow("a pipe") << true;
    QTest::newRow("a file given as standard input") << false;
}

void CliOutputsTest::log2csvReadsStandardInput()
{
    QFETCH(bool, pipe);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath("s.log");
    QVERIFY(writeFile(log, sessionLog()));
    const ProgramRun fromFile = runCli({"log2csv", log});
    RUN_OK(fromFile);
    QCOMPARE(dataRows(fromFile.out).size(), 20);

    QProcess cli;
    if (!pipe)
        cli.setStandardInputFile(log);
    cli.start(QString::fromLocal8Bit(Cli), {"log2csv", "-"});
    QVERIFY(cli.waitForStarted(10000));
    if (pipe) {
        cli.write(sessionLog());
        cli.closeWriteChannel();
    }
    QVERIFY(cli.waitForFinished(RunTimeoutMs));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(cli.readAllStandardError(), QByteArray());
    QCOMPARE(cli.readAllStandardOutput(), fromFile.out);
}

void CliOutputsTest::log2csvStopsWhenItsReaderGoes_data()
{
    QTest::addColumn<bool>("rows");
    QTest::newRow("a log of reads") << true;
    // Nothing but the header comes out: the reader's going is noticed all the same.
    QTest::newRow("a log without reads") << false;
}

// `log2csv - | head -1` over an input without end: log2csv ends with head, quietly and
// with status 0, instead of reading on.
void CliOutputsTest::log2csvStopsWhenItsReaderGoes()
{
    QFETCH(bool, rows);
    QByteArray block;
    for (int i = 0; i < 2000; ++i)
        block += rows ? receivedLine(i % 1000, 5, 30, 1) : stamped(i % 1000, "SendData:FF ");
    QProcess cli;
    QProcess head;
    cli.setStandardOutputProcess(&head);
    cli.start(QString::fromLocal8Bit(Cli), {"log2csv", "-"});
    head.start("head", {"-n", "1"});
    QVERIFY(cli.waitForStarted(10000));
    QVERIFY(head.waitForStarted(10000));
    // Fed for as long as it runs, within a bound; the input is never closed.
    QDeadlineTimer deadline(30000);
    while (cli.state() == QProcess::Running && !deadline.hasExpired()) {
        if (cli.bytesToWrite() < block.size())
            cli.write(block);
        cli.waitForBytesWritten(100);
    }
    QVERIFY2(cli.state() == QProcess::NotRunning, "log2csv reads on after its reader has gone");
    QVERIFY(head.waitForFinished(10000));
    QCOMPARE(head.readAllStandardOutput(), QByteArray("time,report,target,x_m,y_m,areas\n"));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(cli.readAllStandardError(), QByteArray());
}

void CliOutputsTest::recordingHoldsTheLoss_data()
{
    QTest::addColumn<bool>("follow");
    QTest::newRow("--follow, the device back") << true;
    QTest::newRow("without --follow") << false;
}

// The port lost while recording: the recording says so as the link's log does, so a report
// over it counts the loss between the two openings.
void CliOutputsTest::recordingHoldsTheLoss()
{
    QFETCH(bool, follow);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("radar");
    const QString record = dir.filePath("session.log");
    SimulatorProcess first(
        Sim, {"--link", link, "--rate", "20", "--targets", "1", "--hangup-after", "800"});
    QVERIFY(first.isReady());
    QStringList arguments{"targets", link, "--record", record, "--count", "30", "--duration", "40"};
    if (follow)
        arguments << "--follow";
    QProcess cli;
    cli.start(QString::fromLocal8Bit(Cli), arguments);
    QVERIFY(cli.waitForStarted(10000));
    QVERIFY(first.process().waitForFinished(20000)); // it hangs up and ends
    std::unique_ptr<SimulatorProcess> second;
    if (follow) {
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT(
            (said += cli.readAllStandardError()).contains("waiting for it to come back"), 20000);
        second = std::make_unique<SimulatorProcess>(
            Sim, QStringList{"--link", link, "--rate", "20", "--targets", "1"});
        QVERIFY(second->isReady());
    }
    QVERIFY(cli.waitForFinished(40000) || cli.state() == QProcess::NotRunning);
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), follow ? 0 : 3);

    const QByteArray recording = readFile(record);
    const QList<QByteArray> lines = recording.split('\n');
    QStringList kinds; // the recording's openings and losses, in order
    for (const QByteArray& line : lines) {
        if (line.contains("] serial port:"))
            kinds << "opened";
        else if (line.contains("] comm disconnected..."))
            kinds << "lost";
    }
    QCOMPARE(kinds,
             follow ? QStringList({"opened", "lost", "opened"}) : QStringList({"opened", "lost"}));
    QVERIFY(QRegularExpression("\\n\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] comm "
                               "disconnected\\.\\.\\.\\n")
                .match(recording)
                .hasMatch());

    RUN_OK(runCli({"report", record, "-o", dir.filePath("page.html"), "--json",
                   dir.filePath("summary.json")}));
    const QJsonObject events = eventsOf(dir.filePath("summary.json"));
    QCOMPARE(events.value("portOpened").toInt(), follow ? 2 : 1);
    QCOMPARE(events.value("portClosed").toInt(), 1);
}

QTEST_MAIN(CliOutputsTest)
#include "tst_cli_outputs.moc"
