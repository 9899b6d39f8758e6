// The doctor's verdicts as a user meets them: the findings and exit status from fixture
// facts (a root-only node and a lock of another user cannot be made while the tests run as
// root), then the real program on /dev/null, a file, a folder, an empty path, and on the
// simulator's pseudo-terminal while another process holds it with or without exclusion, on a
// session's terminal, and beside a holder of the same number in another devpts instance.

#include "Doctor.h"
#include "OpenError.h"
#include "PortDiagnosis.h"
#include "ProgramRun.h"
#include "SimulatorProcess.h"
#include "SystemFacts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace diag;

Q_DECLARE_METATYPE(diag::DiagnosisInput)
Q_DECLARE_METATYPE(diag::Verdict)
Q_DECLARE_METATYPE(diag::FileFacts)

namespace {

const char* const Cli = RV7350_CLI;
const char* const Sim = RV7350_SIM;
constexpr int RunTimeoutMs = 60000;
constexpr unsigned kDialout = 20;
constexpr unsigned kAna = 1000;
constexpr unsigned kBob = 1001;
const QString kDevice = QStringLiteral("/dev/ttyUSB0");
const QString kLock = QStringLiteral("/run/lock/LCK..ttyUSB0");

/// A CH340 adapter, root:dialout 0660, asked for by ana who is in dialout.
DiagnosisInput usbTty()
{
    DiagnosisInput input;
    input.path = kDevice;
    input.resolved = kDevice;
    input.file.exists = true;
    input.file.isCharDevice = true;
    input.file.ownerName = QStringLiteral("root");
    input.file.groupId = kDialout;
    input.file.groupName = QStringLiteral("dialout");
    input.file.mode = 0660;
    input.user.uid = kAna;
    input.user.name = QStringLiteral("ana");
    input.user.sessionGroups = {kAna, kDialout};
    input.user.accountGroups = {kAna, kDialout};
    input.openErrno = 0;
    input.selfPid = 4242;
    input.vendorId = 0x1a86;
    input.productId = 0x7523;
    return input;
}

DiagnosisInput heldBy(const QString& name, int pid, bool exclusive)
{
    DiagnosisInput input = usbTty();
    input.processes = {ProcessFacts{pid, name, {QStringLiteral("/dev/pts/1"), kDevice}, {}}};
    input.exclusive = exclusive;
    return input;
}

DiagnosisInput lockedBy(int pid, bool alive, const QString& name, unsigned owner,
                        const QString& ownerName, bool removable)
{
    DiagnosisInput input = usbTty();
    LockFacts lock;
    lock.path = kLock;
    lock.pid = pid;
    lock.pidAlive = alive;
    lock.pidName = name;
    lock.ownerId = owner;
    lock.ownerName = ownerName;
    lock.removable = removable;
    input.locks = {lock};
    return input;
}

constexpr quint64 kHostPts = 0x17;
constexpr quint64 kContainerPts = 0x2c;
constexpr quint64 kDevtmpfs = 0x05;
constexpr quint64 kOtherDevFs = 0x31;

/// /dev/pts/3 of the host's devpts instance (major 136), unheld, asked for by ana.
DiagnosisInput hostPts()
{
    DiagnosisInput input = usbTty();
    input.path = input.resolved = QStringLiteral("/dev/pts/3");
    input.vendorId = input.productId = -1;
    input.file.groupId = kAna;
    input.file.ownerId = kAna;
    input.file.mode = 0620;
    input.device = DeviceIdentity{makedev(136, 3), kHostPts};
    return input;
}

/// A process that has /dev/pts/3 of the devpts instance `fs` open (the link's text is the
/// same in every instance), as its controlling terminal when `session` is non-zero.
ProcessFacts ptsHolder(int pid, const QString& name, quint64 fs, int session = 0)
{
    ProcessFacts process{pid, name, {QStringLiteral("/dev/pts/3")}, {{makedev(136, 3), fs}}};
    process.session = session;
    process.controllingTty = session != 0 ? makedev(136, 3) : 0;
    return process;
}

/// What the findings advise: the fix and note lines and the next step.
QString adviceOf(const DoctorFindings& findings)
{
    QStringList advice{findings.nextStep};
    const QStringList lines = findings.text.split(QLatin1Char('\n'));
    for (const QString& line : lines)
        if (line.startsWith(QLatin1String("  fix:")) || line.startsWith(QLatin1String("  note:")))
            advice << line;
    return advice.join(QLatin1Char('\n'));
}

/// A mode that lets everybody write, in any of the ways a fix could spell it.
bool advisesWorldWritable(const QString& advice)
{
    static const QStringList spellings = {"666", "777", "a+rw", "o+rw", "a+w", "o+w", "ugo+"};
    for (const QString& spelling : spellings)
        if (advice.contains(spelling))
            return true;
    return false;
}

struct Run
{
    int status = -1;
    QString out;
    bool finished = false;
};

/// Runs rv7350 in `workDir` and waits (bounded) for it to end; its standard error goes to
/// the test's.
Run runCli(const QStringList& arguments, const QString& workDir)
{
    const ProgramRun run = runProgram(QString::fromLocal8Bit(Cli), arguments, workDir, RunTimeoutMs,
                                      QProcessEnvironment(), QProcess::ForwardedErrorChannel);
    return Run{run.status, QString::fromUtf8(run.out), run.finished};
}

/// A pseudo-terminal whose master this process holds, so its slave can be opened.
class Pty
{
public:
    Pty()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
            m_slave = QString::fromLocal8Bit(::ptsname(m_master));
    }
    ~Pty()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    /// e.g. /dev/pts/5; empty when no pseudo-terminal could be made.
    QString slave() const { return m_slave; }

private:
    int m_master = -1;
    QString m_slave;
};

/// The first line of the file at `path` (a lock file's pid), empty when it cannot be read.
QString firstLine(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readLine()).trimmed();
}

/// Clears the exclusive flag of the terminal at `path`, as a close by the serial library would.
bool clearExclusion(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool cleared = ::ioctl(fd, TIOCNXCL) == 0;
    ::close(fd);
    return cleared;
}

/// A child process that holds `device` open under the name `name`, with the terminal's
/// exclusive mode set or not, until it is destroyed (SIGKILL to its pid, then reaped).
class HoldingChild
{
public:
    HoldingChild(const QString& device, const QByteArray& name, bool exclusive)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        const QByteArray path = QFile::encodeName(device);
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls from here: this is a copy of a running test.
            ::close(ready[0]);
            char ok = '0';
            const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd >= 0 && (!exclusive || ::ioctl(fd, TIOCEXCL) == 0) &&
                ::prctl(PR_SET_NAME, name.constData()) == 0)
                ok = '1';
            if (::write(ready[1], &ok, 1) != 1 || ok != '1')
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        // A loaded machine (or a sanitizer's fork) can take seconds; EINTR is no answer.
        pollfd p{ready[0], POLLIN, 0};
        int polled = -1;
        do
            polled = m_pid > 0 ? ::poll(&p, 1, RunTimeoutMs) : 0;
        while (polled < 0 && errno == EINTR);
        char ok = '0';
        if (polled == 1 && ::read(ready[0], &ok, 1) == 1)
            m_ready = ok == '1';
        ::close(ready[0]);
        m_device = device;
    }
    ~HoldingChild()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;

    bool isReady() const { return m_ready; }
    int pid() const { return static_cast<int>(m_pid); }

    /// The terminal is still in exclusive mode. Root is not refused by the mode, so any root
    /// program that opens the device (a reused pseudo-terminal, by the path of an earlier
    /// one) and closes it through a serial library clears it under the holder.
    bool isExclusive() const { return exclusion(TIOCGEXCL) == 1; }
    /// Sets exclusive mode again, as the holder did.
    bool exclude() const { return exclusion(TIOCEXCL) == 0; }

private:
    /// TIOCGEXCL: the mode (0 or 1); TIOCEXCL: 0 when set; -1 when the device did not open.
    int exclusion(unsigned long request) const
    {
        const int fd =
            ::open(QFile::encodeName(m_device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return -1;
        int mode = 0;
        const int done =
            request == TIOCGEXCL ? ::ioctl(fd, TIOCGEXCL, &mode) : ::ioctl(fd, request);
        ::close(fd);
        return done != 0 ? -1 : request == TIOCGEXCL ? mode : 0;
    }

    pid_t m_pid = -1;
    bool m_ready = false;
    QString m_device;
};

/// Reads what arrives at the master `fd` up to the byte `marker` (bounded): what came before
/// it. The marker is written to the slave last, so nothing the slave got before is missed.
QByteArray readUpTo(int fd, char marker)
{
    QByteArray got;
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int polled = ::poll(&p, 1, RunTimeoutMs);
        if (polled < 0 && errno == EINTR)
            continue;
        char byte = 0;
        if (polled != 1 || ::read(fd, &byte, 1) != 1)
            return got + "<nothing more>";
        if (byte == marker)
            return got;
        got += byte;
    }
}

/// A child that runs `body` (system calls only) and reports one byte through a pipe; it then
/// waits to be killed. The byte is '1' when it is ready, else a reason of the child's.
class Child
{
public:
    template <typename Body> explicit Child(Body body)
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            const char result = body();
            if (::write(ready[1], &result, 1) != 1 || result != '1')
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        int polled = -1;
        do
            polled = m_pid > 0 ? ::poll(&p, 1, RunTimeoutMs) : 0;
        while (polled < 0 && errno == EINTR);
        if (polled != 1 || ::read(ready[0], &m_result, 1) != 1)
            m_result = '0';
        ::close(ready[0]);
    }
    ~Child()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    char result() const { return m_result; }
    int pid() const { return static_cast<int>(m_pid); }

private:
    pid_t m_pid = -1;
    char m_result = '0';
};

} // namespace

class DoctorTest : public QObject
{
    Q_OBJECT

private slots:
    void findingsFromFacts_data();
    void findingsFromFacts();
    void holdersByIdentity_data();
    void holdersByIdentity();
    void terminalsFromTheDriverTable_data();
    void terminalsFromTheDriverTable();
    void whoMayRemoveALock_data();
    void whoMayRemoveALock();
    void openFailuresSayWhatHappened_data();
    void openFailuresSayWhatHappened();
    void realOpenFailuresSayWhatHappened();
    void lockFilesOfTheSystem();
    void portTypedBelowDev();
    void portNames_data();
    void portNames();
    void lockNamesOfTheSerialLibrary_data();
    void lockNamesOfTheSerialLibrary();
    void staleLockOfAKilledCompanion_data();
    void staleLockOfAKilledCompanion();
    void lockRefusalsNameTheLockFile_data();
    void lockRefusalsNameTheLockFile();
    void pathsThatAreNoPort_data();
    void pathsThatAreNoPort();
    void sessionTerminalIsNeverProbed();
    void holderInAnotherDevptsInstance();
    void heldSimulatorPort_data();
    void heldSimulatorPort();
};

void DoctorTest::findingsFromFacts_data()
{
    QTest::addColumn<DiagnosisInput>("input");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<bool>("probe");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<bool>("mayAdviseKill");

    // Every process has /dev/null open, a shell among them: none of it is a holder.
    DiagnosisInput null = usbTty();
    null.path = null.resolved = QStringLiteral("/dev/null");
    null.file.isTerminal = false;
    null.file.groupId = 0;
    null.file.groupName = QStringLiteral("root");
    null.file.mode = 0666;
    for (int pid = 100; pid < 190; ++pid)
        null.processes << ProcessFacts{
            pid, pid == 100 ? QStringLiteral("bash") : "sleep", {QStringLiteral("/dev/null")}, {}};
    QTest::newRow("/dev/null") << null << Verdict::NotATerminal << false << 3
                               << QStringList{"problem: /dev/null is a character device but not "
                                              "a terminal"}
                               << false;

    DiagnosisInput file = usbTty();
    file.path = file.resolved = QStringLiteral("/home/ana/capture.log");
    file.file.isCharDevice = false;
    file.file.isRegularFile = true;
    QTest::newRow("regular file") << file << Verdict::NotADevice << false << 3
                                  << QStringList{"is a regular file, not a serial device"} << false;

    DiagnosisInput dir = usbTty();
    dir.path = dir.resolved = QStringLiteral("/dev/");
    dir.file.isCharDevice = false;
    dir.file.isDirectory = true;
    dir.file.mode = 0755;
    QTest::newRow("directory") << dir << Verdict::Directory << false << 3
                               << QStringList{"problem: /dev/ is a directory"} << false;

    DiagnosisInput empty;
    QTest::newRow("empty path") << empty << Verdict::EmptyPath << false << 2
                                << QStringList{"(no path)", "problem: no device path was given"}
                                << false;

    // The group first, then a rule that hands the device to it; no mode for everybody.
    DiagnosisInput rootOnly = usbTty();
    rootOnly.file.groupId = 0;
    rootOnly.file.groupName = QStringLiteral("root");
    rootOnly.file.mode = 0600;
    rootOnly.user.sessionGroups = rootOnly.user.accountGroups = {kAna};
    QTest::newRow("root-only node")
        << rootOnly << Verdict::NoPermission << false << 3
        << QStringList{"fix: sudo usermod -aG dialout \"$USER\"; then a udev rule",
                       "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"1a86\", ATTRS{idProduct}==\"7523\", "
                       "GROUP=\"dialout\", MODE=\"0660\"",
                       "/etc/udev/rules.d/99-rv7350-serial.rules"}
        << false;

    DiagnosisInput rootOnlyUart = rootOnly;
    rootOnlyUart.path = rootOnlyUart.resolved = QStringLiteral("/dev/ttyS1");
    rootOnlyUart.vendorId = rootOnlyUart.productId = -1;
    QTest::newRow("root-only node without USB ids")
        << rootOnlyUart << Verdict::NoPermission << false << 3
        << QStringList{"SUBSYSTEM==\"tty\", KERNEL==\"ttyS1\", GROUP=\"dialout\""} << false;

    DiagnosisInput rootsPty = rootOnly;
    rootsPty.path = rootsPty.resolved = QStringLiteral("/dev/pts/4");
    rootsPty.vendorId = rootsPty.productId = -1;
    QTest::newRow("another user's pseudo-terminal")
        << rootsPty << Verdict::NoPermission << false << 3
        << QStringList{"fix: a pseudo-terminal belongs to the user whose program made it (root)"}
        << false;

    QTest::newRow("held without exclusion")
        << heldBy("picocom", 977, false) << Verdict::Ok << true << 0
        << QStringList{"access: read and write ok",
                       "note: picocom (pid 977) also has /dev/ttyUSB0 open, without exclusion"}
        << true;

    QTest::newRow("held with exclusion")
        << heldBy("picocom", 977, true) << Verdict::Held << false << 3
        << QStringList{"held open by picocom (pid 977)",
                       "problem: /dev/ttyUSB0 is in exclusive use by picocom (pid 977)",
                       "fix: close the picocom session"}
        << true;

    DiagnosisInput busy = usbTty();
    busy.openErrno = EBUSY;
    QTest::newRow("exclusion, holder out of sight")
        << busy << Verdict::Held << false << 3
        << QStringList{"in exclusive use by another program", "sudo fuser -v /dev/ttyUSB0"}
        << false;

    QTest::newRow("held by the window")
        << heldBy("rv7350-tool", 3100, true) << Verdict::HeldByTool << false << 3
        << QStringList{"in exclusive use by rv7350-tool (pid 3100)",
                       "fix: close the port in the rv7350-tool window (pid 3100)"}
        << false;

    DiagnosisInput windowAndMore = heldBy("rv7350-open", 3100, true);
    windowAndMore.processes.prepend(ProcessFacts{900, "ModemManager", {kDevice}, {}});
    QTest::newRow("held by the open helper and another")
        << windowAndMore << Verdict::HeldByTool << false << 3
        << QStringList{"held open by ModemManager (pid 900)",
                       "fix: close the port in the rv7350-open window"}
        << false;

    QTest::newRow("a shell's own terminal")
        << heldBy("bash", 2100, false) << Verdict::Ok << true << 0
        << QStringList{"note: bash (pid 2100) also has", "is the terminal of a bash session"}
        << false;

    QTest::newRow("stale lock of another user")
        << lockedBy(5150, false, QString(), kBob, "bob", false) << Verdict::StaleLock << false << 3
        << QStringList{"problem: /dev/ttyUSB0 is locked by the stale lock file "
                       "/run/lock/LCK..ttyUSB0 of bob (pid 5150 is gone), which ana may not "
                       "remove",
                       "fix: sudo rm /run/lock/LCK..ttyUSB0"}
        << false;

    QTest::newRow("stale lock of this user")
        << lockedBy(5150, false, QString(), kAna, "ana", true) << Verdict::Ok << true << 0
        << QStringList{"note: lock file /run/lock/LCK..ttyUSB0 of ana is stale (pid 5150 is "
                       "gone); ana may remove it with 'rm /run/lock/LCK..ttyUSB0'"}
        << false;

    QTest::newRow("live lock of the window")
        << lockedBy(3100, true, "rv7350-tool", kAna, "ana", true) << Verdict::Locked << false << 3
        << QStringList{"locked by rv7350-tool (pid 3100, lock file /run/lock/LCK..ttyUSB0)",
                       "fix: close the port in the rv7350-tool window"}
        << false;
}

void DoctorTest::findingsFromFacts()
{
    QFETCH(DiagnosisInput, input);
    QFETCH(Verdict, verdict);
    QFETCH(bool, probe);
    QFETCH(int, status);
    QFETCH(QStringList, says);
    QFETCH(bool, mayAdviseKill);

    const Diagnosis d = diagnose(input);
    const DoctorFindings findings = doctorFindings(d);
    const QString& text = findings.text;
    QCOMPARE(d.verdict, verdict);
    QCOMPARE(findings.probe, probe);
    if (!probe)
        QCOMPARE(findings.status, status);
    for (const QString& part : says)
        QVERIFY2(text.contains(part), qPrintable(text));
    // Holders are listed only where they keep the port.
    const bool keeps = verdict == Verdict::Held || verdict == Verdict::HeldByTool;
    QCOMPARE(text.contains("held open by"), keeps && !d.holders.isEmpty());
    QVERIFY2(!text.contains("problem:") || !probe, qPrintable(text));
    const QString advice = adviceOf(findings);
    if (!mayAdviseKill)
        QVERIFY2(!advice.contains("kill"), qPrintable(advice));
    QVERIFY2(!advisesWorldWritable(advice), qPrintable(advice));
}

void DoctorTest::holdersByIdentity_data()
{
    QTest::addColumn<DiagnosisInput>("input");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QStringList>("named"); // the holders, in order
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<QStringList>("never");

    DiagnosisInput otherInstance = hostPts();
    otherInstance.processes = {ptsHolder(700, "picocom", kContainerPts)};
    QTest::newRow("same number in another devpts instance")
        << otherInstance << Verdict::Ok << QStringList() << QStringList{"access: read and write ok"}
        << QStringList{"picocom", "700", "kill"};

    DiagnosisInput both = hostPts();
    both.exclusive = true;
    both.processes = {ptsHolder(700, "picocom", kContainerPts),
                      ptsHolder(701, "minicom", kHostPts)};
    QTest::newRow("one holder per instance, exclusion")
        << both << Verdict::Held << QStringList{"minicom"}
        << QStringList{"in exclusive use by minicom (pid 701)"} << QStringList{"picocom", "700"};

    DiagnosisInput textOnly = hostPts();
    textOnly.processes = {ProcessFacts{702, "picocom", {QStringLiteral("/dev/pts/3")}, {}}};
    QTest::newRow("identity known, only a link's text matches")
        << textOnly << Verdict::Ok << QStringList() << QStringList() << QStringList{"picocom"};

    // Any other device is one device under every node that carries its number.
    DiagnosisInput usb = usbTty();
    usb.device = DeviceIdentity{makedev(188, 0), kDevtmpfs};
    usb.exclusive = true;
    usb.processes = {
        ProcessFacts{703, "gpsd", {QStringLiteral("/tmp/gps0")}, {{makedev(188, 0), kOtherDevFs}}},
        ProcessFacts{704, "minicom", {kDevice}, {{makedev(188, 1), kDevtmpfs}}}};
    QTest::newRow("a serial device under another node")
        << usb << Verdict::Held << QStringList{"gpsd"}
        << QStringList{"in exclusive use by gpsd (pid 703)"} << QStringList{"minicom"};

    // A session's terminal: no probe, no holder, no kill, whoever has it open.
    DiagnosisInput session = hostPts();
    session.processes = {ProcessFacts{2000, "script", {QStringLiteral("/dev/ptmx")}, {}},
                         ptsHolder(2001, "bash", kHostPts, 2001),
                         ptsHolder(2050, "vim", kHostPts, 2001)};
    QTest::newRow("a session's terminal")
        << session << Verdict::TerminalSession << QStringList()
        << QStringList{"problem: /dev/pts/3 is a terminal session (of bash, pid 2001), not a "
                       "serial port",
                       "fix: give the adapter's device instead"}
        << QStringList{"kill", "held open by", "script", "vim"};

    DiagnosisInput exclusiveSession = session;
    exclusiveSession.exclusive = true;
    QTest::newRow("a session's terminal in exclusive mode")
        << exclusiveSession << Verdict::TerminalSession << QStringList()
        << QStringList{"is a terminal session"} << QStringList{"kill", "held open by"};

    // The leader went; a member of the session still has it as its terminal.
    DiagnosisInput orphan = hostPts();
    orphan.processes = {ptsHolder(2050, "vim", kHostPts, 2001)};
    QTest::newRow("a session whose leader is out of sight")
        << orphan << Verdict::TerminalSession << QStringList()
        << QStringList{"terminal session (of a process, pid 2001)"} << QStringList{"kill"};

    DiagnosisInput foreignSession = hostPts();
    foreignSession.processes = {ptsHolder(2001, "bash", kContainerPts, 2001)};
    QTest::newRow("a session on the same number in another instance")
        << foreignSession << Verdict::Ok << QStringList()
        << QStringList{"access: read and write ok"} << QStringList{"bash", "session", "kill"};

    DiagnosisInput own = hostPts();
    own.selfControllingTty = makedev(136, 3);
    QTest::newRow("the doctor's own terminal")
        << own << Verdict::TerminalSession << QStringList()
        << QStringList{"/dev/pts/3 is the terminal this command runs in, a terminal session"}
        << QStringList{"kill"};

    DiagnosisInput alias = hostPts();
    alias.path = alias.resolved = QStringLiteral("/dev/tty");
    alias.device = DeviceIdentity{makedev(5, 0), kDevtmpfs};
    alias.selfControllingTty = makedev(136, 9);
    QTest::newRow("/dev/tty") << alias << Verdict::TerminalSession << QStringList()
                              << QStringList{"/dev/tty is the terminal this command runs in"}
                              << QStringList{"kill"};

    DiagnosisInput ownElsewhere = own;
    ownElsewhere.processes = {ptsHolder(own.selfPid, "rv7350", kContainerPts)};
    QTest::newRow("the doctor's own number, another instance")
        << ownElsewhere << Verdict::Ok << QStringList() << QStringList() << QStringList{"session"};

    DiagnosisInput getty = usbTty();
    getty.path = getty.resolved = QStringLiteral("/dev/ttyS0");
    getty.device = DeviceIdentity{makedev(4, 64), kDevtmpfs};
    ProcessFacts agetty{
        640, "agetty", {QStringLiteral("/dev/ttyS0")}, {{makedev(4, 64), kDevtmpfs}}};
    agetty.session = 640;
    agetty.controllingTty = makedev(4, 64);
    getty.processes = {agetty};
    QTest::newRow("a login prompt on a serial line")
        << getty << Verdict::TerminalSession << QStringList()
        << QStringList{"of agetty, pid 640", "fix: a login prompt runs on /dev/ttyS0: 'sudo "
                                             "systemctl stop serial-getty@ttyS0.service'"}
        << QStringList{"kill"};
}

void DoctorTest::holdersByIdentity()
{
    QFETCH(DiagnosisInput, input);
    QFETCH(Verdict, verdict);
    QFETCH(QStringList, named);
    QFETCH(QStringList, says);
    QFETCH(QStringList, never);

    const Diagnosis d = diagnose(input);
    QCOMPARE(d.verdict, verdict);
    QStringList holders;
    for (const Holder& holder : d.holders)
        holders << holder.name;
    QCOMPARE(holders, named);
    const DoctorFindings findings = doctorFindings(d);
    QCOMPARE(findings.probe, verdict == Verdict::Ok);
    if (verdict == Verdict::TerminalSession)
        QCOMPARE(findings.status, 3);
    const QString all = findings.text + findings.nextStep;
    for (const QString& part : says)
        QVERIFY2(all.contains(part), qPrintable(all));
    for (const QString& part : never)
        QVERIFY2(!all.contains(part), qPrintable(all));
}

void DoctorTest::terminalsFromTheDriverTable_data()
{
    QTest::addColumn<unsigned>("major");
    QTest::addColumn<unsigned>("minor");
    QTest::addColumn<bool>("terminal");
    QTest::newRow("pseudo-terminal") << 136u << 5u << true;
    QTest::newRow("pseudo-terminal of a major range") << 141u << 2u << true;
    QTest::newRow("USB serial") << 188u << 0u << true;
    QTest::newRow("UART, single minor") << 4u << 64u << true;
    QTest::newRow("console") << 5u << 1u << true;
    QTest::newRow("/dev/null") << 1u << 3u << false;
    QTest::newRow("USB serial minor past its range") << 188u << 512u << false;
    QTest::newRow("between two ranges of one major") << 4u << 65u << false;
}

void DoctorTest::terminalsFromTheDriverTable()
{
    QFETCH(unsigned, major);
    QFETCH(unsigned, minor);
    QFETCH(bool, terminal);
    const QString drivers =
        QStringLiteral("/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
                       "/dev/console         /dev/console    5       1 system:console\n"
                       "/dev/vc/0            /dev/vc/0       4       0 system:vtmaster\n"
                       "usbserial            /dev/ttyUSB   188 0-511 serial\n"
                       "serial               /dev/ttyS       4      64 serial\n"
                       "pty_slave            /dev/pts      136-143 0-1048575 pty:slave\n"
                       "unknown              /dev/tty        4 1-63 console\n");
    QCOMPARE(isTerminalDevice(major, minor, drivers), terminal);
}

void DoctorTest::whoMayRemoveALock_data()
{
    QTest::addColumn<FileFacts>("folder");
    QTest::addColumn<unsigned>("fileOwner");
    QTest::addColumn<unsigned>("uid");
    QTest::addColumn<bool>("removable");

    FileFacts sticky; // /run/lock: root:root 1777
    sticky.exists = true;
    sticky.isDirectory = true;
    sticky.mode = 01777;
    QTest::newRow("sticky, own file") << sticky << kAna << kAna << true;
    QTest::newRow("sticky, another user's file") << sticky << kBob << kAna << false;
    QTest::newRow("sticky, root") << sticky << kBob << 0u << true;

    FileFacts group = sticky; // root:dialout 0775, ana in dialout
    group.groupId = kDialout;
    group.mode = 0775;
    QTest::newRow("group-writable, member") << group << kBob << kAna << true;

    FileFacts closed = sticky; // root:root 0755
    closed.mode = 0755;
    QTest::newRow("not writable") << closed << kAna << kAna << false;
}

void DoctorTest::whoMayRemoveALock()
{
    QFETCH(FileFacts, folder);
    QFETCH(unsigned, fileOwner);
    QFETCH(unsigned, uid);
    QFETCH(bool, removable);
    QCOMPARE(mayRemoveFrom(folder, fileOwner, uid, {uid, kDialout}), removable);
}

void DoctorTest::openFailuresSayWhatHappened_data()
{
    QTest::addColumn<int>("error"); // QSerialPort::SerialPortError
    QTest::addColumn<int>("systemErrno");
    QTest::addColumn<QString>("text");
    QTest::newRow("exclusive") << int(QSerialPort::PermissionError) << EBUSY
                               << "the device is in exclusive use";
    QTest::newRow("mode") << int(QSerialPort::PermissionError) << EACCES
                          << "permission denied by the device's mode";
    QTest::newRow("lock file") << int(QSerialPort::PermissionError) << EEXIST
                               << "the device's lock file is held by another program or cannot "
                                  "be written";
    QTest::newRow("gone") << int(QSerialPort::ResourceError) << EIO << "the device went away";
    QTest::newRow("missing") << int(QSerialPort::DeviceNotFoundError) << ENOENT
                             << "the device does not exist";
    QTest::newRow("no terminal") << int(QSerialPort::UnsupportedOperationError) << ENOTTY
                                 << "the device does not take serial settings, so it is no "
                                    "serial port";
    QTest::newRow("unknown kind, known errno")
        << int(QSerialPort::UnknownError) << EISDIR << "the path is a directory, not a device";
    QTest::newRow("nothing known") << int(QSerialPort::UnknownError) << 0
                                   << "the port refused to open for a reason the system does "
                                      "not tell";
}

void DoctorTest::openFailuresSayWhatHappened()
{
    QFETCH(int, error);
    QFETCH(int, systemErrno);
    QFETCH(QString, text);
    QCOMPARE(openFailureText(static_cast<QSerialPort::SerialPortError>(error), systemErrno), text);
}

void DoctorTest::realOpenFailuresSayWhatHappened()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const OpenAttempt missing = attemptOpen(dir.filePath("ttyUSB9"));
    QCOMPARE(openFailureText(missing.error, missing.systemErrno),
             QString("the device does not exist"));
    const OpenAttempt null = attemptOpen("/dev/null");
    QVERIFY(null.error != QSerialPort::NoError);
    QCOMPARE(openFailureText(null.error, null.systemErrno),
             QString("the device does not take serial settings, so it is no serial port"));
}

void DoctorTest::lockFilesOfTheSystem()
{
    // A device name nobody else has, so the lock folder of the machine can be used.
    const QString device = QStringLiteral("rv7350-doctor-test-%1").arg(::getpid());
    const QString path = QStringLiteral("/run/lock/LCK..") + device;
    if (!QFileInfo(QStringLiteral("/run/lock")).isWritable())
        QSKIP("/run/lock is not writable here");

    QProcess gone; // a process that has ended: its pid names nobody now
    gone.start(QStringLiteral("/bin/true"), QStringList());
    QVERIFY(gone.waitForStarted(10000));
    const qint64 deadPid = gone.processId();
    QVERIFY(gone.waitForFinished(10000));

    QFile lock(path);
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QStringLiteral("%1\n").arg(deadPid, 10).toLatin1());
    lock.close();
    const QList<LockFacts> stale = lockFiles(device);
    QVERIFY(QFile::remove(path));
    QCOMPARE(stale.size(), 1);
    QCOMPARE(stale.first().path, path);
    QCOMPARE(stale.first().pid, int(deadPid));
    QVERIFY(!stale.first().pidAlive);
    QCOMPARE(stale.first().ownerId, unsigned(::geteuid()));
    QVERIFY(!stale.first().ownerName.isEmpty());
    QVERIFY(stale.first().removable); // its own file, in a sticky folder

    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QStringLiteral("%1\n").arg(::getpid(), 10).toLatin1());
    lock.close();
    const QList<LockFacts> live = lockFiles(device);
    QVERIFY(QFile::remove(path));
    QCOMPARE(live.size(), 1);
    QVERIFY(live.first().pidAlive);
    QCOMPARE(live.first().pidName, QString("tst_doctor"));
}

// "pts/N" is the pseudo-terminal, whatever the current folder holds.
void DoctorTest::portTypedBelowDev()
{
    const Pty pty;
    QVERIFY(pty.slave().startsWith(QLatin1String("/dev/")));
    const QString below = pty.slave().mid(int(qstrlen("/dev/")));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const Diagnosis d = diagnosePort(below);
    QVERIFY(QDir::setCurrent(before));
    QVERIFY2(d.verdict == Verdict::Ok, qPrintable(d.details.join('\n')));
}

void DoctorTest::portNames_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("lock");
    QTest::newRow("a device below /dev") << "/dev/ttyUSB0"
                                         << "/dev/ttyUSB0"
                                         << "ttyUSB0";
    QTest::newRow("a device typed by its name") << "ttyUSB0"
                                                << "/dev/ttyUSB0"
                                                << "ttyUSB0";
    QTest::newRow("a pseudo-terminal") << "/dev/pts/5"
                                       << "/dev/pts/5"
                                       << "pts_5";
    QTest::newRow("a pseudo-terminal typed below /dev") << "pts/5"
                                                        << "/dev/pts/5"
                                                        << "pts_5";
    QTest::newRow("a by-id link")
        << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
        << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
        << "serial_by-id_usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    QTest::newRow("a by-id link typed below /dev") << "serial/by-id/usb-radar-if00"
                                                   << "/dev/serial/by-id/usb-radar-if00"
                                                   << "serial_by-id_usb-radar-if00";
    QTest::newRow("a path outside /dev") << "/home/ana/run/rv7350-sim.pty"
                                         << "/home/ana/run/rv7350-sim.pty"
                                         << "_home_ana_run_rv7350-sim.pty";
    QTest::newRow("relative to the current folder") << "./radar"
                                                    << "./radar"
                                                    << "._radar";
    QTest::newRow("relative to the parent folder") << "../run/radar"
                                                   << "../run/radar"
                                                   << ".._run_radar";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

// The device the doctor looks at, and the lock file it reads, are those the serial library
// takes for the same name.
void DoctorTest::portNames()
{
    QFETCH(QString, port);
    QFETCH(QString, path);
    QFETCH(QString, lock);
    QCOMPARE(devicePath(port), path);
    QCOMPARE(lockNameFor(port), lock);
}

void DoctorTest::lockNamesOfTheSerialLibrary_data()
{
    // How the port is named to the serial library: @pts is the pseudo-terminal's path, @link
    // a symlink to it in a temporary folder that is also the current folder.
    QTest::addColumn<QString>("spelling");
    QTest::newRow("its /dev path") << "@pts";
    QTest::newRow("its path below /dev") << "@below";
    QTest::newRow("a by-id-like link") << "@link";
    QTest::newRow("the link relative to the current folder") << "./serial-by-id-radar";
}

// The name computed must be the one the serial library really takes, in Qt 5 and Qt 6 alike.
void DoctorTest::lockNamesOfTheSerialLibrary()
{
    QFETCH(QString, spelling);
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable())
        QSKIP("/var/lock is not writable here");
    const Pty pty;
    QVERIFY(!pty.slave().isEmpty());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("serial-by-id-radar");
    QVERIFY(QFile::link(pty.slave(), link));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const QString port = spelling == "@pts"     ? pty.slave()
                         : spelling == "@below" ? pty.slave().mid(int(qstrlen("/dev/")))
                         : spelling == "@link"  ? link
                                                : spelling;
    QSerialPort serial;
    serial.setPortName(port);
    const bool opened = serial.open(QIODevice::ReadWrite);
    const QString lock = QStringLiteral("/var/lock/LCK..") + lockNameFor(port);
    const QString pid = firstLine(lock);
    serial.close();
    QDir::setCurrent(before);
    QVERIFY2(opened, qPrintable(serial.errorString()));
    QCOMPARE(pid, QString::number(QCoreApplication::applicationPid()));
    QVERIFY(!QFileInfo::exists(lock));
}

void DoctorTest::staleLockOfAKilledCompanion_data()
{
    QTest::addColumn<bool>("byLink");
    QTest::newRow("opened by its /dev path") << false;
    QTest::newRow("opened by a by-id-like link") << true;
}

// A companion killed with the port open leaves its lock file, named from the device; the
// doctor, asked about the port under the name it was opened by, finds it as a stale one.
void DoctorTest::staleLockOfAKilledCompanion()
{
    QFETCH(bool, byLink);
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable())
        QSKIP("/var/lock is not writable here");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("usb-radar-A50285BI-if00-port0");
    SimulatorProcess sim(Sim, {"--link", link, "--rate", "5"});
    QVERIFY(sim.isReady());
    const QString port = byLink ? link : sim.devicePath();
    // The companion locks the device itself, by whichever name it was given.
    const QString lock = QStringLiteral("/var/lock/LCK..") + lockNameFor(sim.devicePath());
    const QString canonical = QStringLiteral("/run/lock/LCK..") + lockNameFor(sim.devicePath());

    QProcess companion;
    companion.setWorkingDirectory(dir.path());
    companion.start(QString::fromLocal8Bit(Cli), {"targets", port});
    QVERIFY(companion.waitForStarted(10000));
    const QString pid = QString::number(companion.processId());
    QTRY_COMPARE_WITH_TIMEOUT(firstLine(lock), pid, RunTimeoutMs);
    companion.kill(); // SIGKILL: nothing of the companion runs to remove its lock file
    QVERIFY(companion.waitForFinished(10000));
    QVERIFY(QFileInfo::exists(lock));
    // The exclusive flag outlives it on a pseudo-terminal; cleared, the lock is the one fact.
    QVERIFY(clearExclusion(sim.devicePath()));

    const Diagnosis d = diagnosePort(port);
    QFile::remove(lock);
    QCOMPARE(d.verdict, Verdict::Ok);
    const QString stale =
        QStringLiteral("lock file %1 is stale (pid %2 is gone)").arg(canonical, pid);
    QVERIFY2(d.details.contains(stale), qPrintable(d.details.join('\n')));
    QCOMPARE(d.notes.size(), 1);
    QVERIFY2(d.notes.first().startsWith(QStringLiteral("lock file %1 of ").arg(canonical)),
             qPrintable(d.notes.first()));
}

void DoctorTest::lockRefusalsNameTheLockFile_data()
{
    QTest::addColumn<int>("systemErrno");
    QTest::addColumn<bool>("folderWritable");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("pidAlive");
    QTest::addColumn<bool>("removable");
    QTest::addColumn<QString>("text");
    // Nothing of the lock side refuses: the device's own mode did.
    QTest::newRow("no lock file") << EACCES << true << false << false << true
                                  << "permission denied by the device's mode";
    // Taken over by the serial library had it been in the way, so not what refused.
    QTest::newRow("stale lock file this user may remove")
        << EPERM << true << true << false << true << "permission denied by the device's mode";
    // Left by a run under sudo: the sticky folder keeps this user from removing it.
    QTest::newRow("stale lock file of another user")
        << EPERM << true << true << false << false
        << "the stale lock file /run/lock/LCK..pts_3 of root may not be removed by this user";
    QTest::newRow("stale lock file of another user, EACCES")
        << EACCES << true << true << false << false
        << "the stale lock file /run/lock/LCK..pts_3 of root may not be removed by this user";
    QTest::newRow("live lock file")
        << EACCES << true << true << true << false
        << "the device's lock file /run/lock/LCK..pts_3 is held by minicom (pid 977)";
    QTest::newRow("lock folder not writable")
        << EACCES << false << false << false << true
        << "the lock folder /var/lock does not let this user create the lock file "
           "/var/lock/LCK..pts_3";
    // EBUSY comes from the device itself, whatever lies in the lock folder.
    QTest::newRow("exclusive device beside a stale lock file")
        << EBUSY << true << true << false << false << "the device is in exclusive use";
}

void DoctorTest::lockRefusalsNameTheLockFile()
{
    QFETCH(int, systemErrno);
    QFETCH(bool, folderWritable);
    QFETCH(bool, exists);
    QFETCH(bool, pidAlive);
    QFETCH(bool, removable);
    QFETCH(QString, text);
    LockSide lock;
    lock.path = QStringLiteral("/var/lock/LCK..pts_3");
    lock.folderWritable = folderWritable;
    lock.exists = exists;
    lock.file.path = QStringLiteral("/run/lock/LCK..pts_3");
    lock.file.pid = 977;
    lock.file.pidAlive = pidAlive;
    lock.file.pidName = pidAlive ? QStringLiteral("minicom") : QString();
    lock.file.ownerId = 0;
    lock.file.ownerName = QStringLiteral("root");
    lock.file.removable = removable;
    QCOMPARE(openFailureText(QSerialPort::PermissionError, systemErrno, lock), text);
    OpenAttempt attempt;
    attempt.error = QSerialPort::PermissionError;
    attempt.systemErrno = systemErrno;
    attempt.lock = lock;
    QCOMPARE(openFailureText(attempt), text);
}

void DoctorTest::pathsThatAreNoPort_data()
{
    QTest::addColumn<QString>("path"); // "@file" and "@dir" stand for a temporary one
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("problem");
    QTest::newRow("/dev/null") << "/dev/null" << Verdict::NotATerminal << 3
                               << "is a character device but not a terminal";
    QTest::newRow("regular file") << "@file" << Verdict::NotADevice << 3
                                  << "is a regular file, not a serial device";
    QTest::newRow("directory") << "@dir" << Verdict::Directory << 3
                               << "is a directory, not a serial device";
    QTest::newRow("empty path") << "" << Verdict::EmptyPath << 2 << "no device path was given";
}

void DoctorTest::pathsThatAreNoPort()
{
    QFETCH(QString, path);
    QFETCH(Verdict, verdict);
    QFETCH(int, status);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (path == "@file") {
        path = dir.filePath("capture.log");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (path == "@dir") {
        path = dir.path();
    }
    QCOMPARE(diagnosePort(path).verdict, verdict);

    const Run run = runCli({"doctor", path}, dir.path());
    QVERIFY(run.finished);
    QCOMPARE(run.status, status);
    QVERIFY2(run.out.contains("problem: ") && run.out.contains(problem), qPrintable(run.out));
    QVERIFY2(!run.out.contains("held open by"), qPrintable(run.out));
    QVERIFY2(!run.out.contains("kill"), qPrintable(run.out));
    QVERIFY2(!run.out.contains("/dev/\n"), qPrintable(run.out));
    QVERIFY2(run.out.trimmed().split('\n').last().startsWith("next: "), qPrintable(run.out));
}

void DoctorTest::heldSimulatorPort_data()
{
    QTest::addColumn<QByteArray>("holder");
    QTest::addColumn<bool>("exclusive");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says"); // @dev: the device, @pid: the holder's pid
    QTest::addColumn<bool>("mayAdviseKill");
    QTest::newRow("without exclusion, answering")
        << QByteArray("picocom") << false << Verdict::Ok << 0
        << "note: picocom (pid @pid) also has @dev open, without exclusion" << true;
    QTest::newRow("with exclusion")
        << QByteArray("picocom") << true << Verdict::Held << 3
        << "problem: @dev is in exclusive use by picocom (pid @pid)" << true;
    QTest::newRow("by the window")
        << QByteArray("rv7350-tool") << true << Verdict::HeldByTool << 3
        << "fix: close the port in the rv7350-tool window (pid @pid)" << false;
}

void DoctorTest::heldSimulatorPort()
{
    QFETCH(QByteArray, holder);
    QFETCH(bool, exclusive);
    QFETCH(Verdict, verdict);
    QFETCH(int, status);
    QFETCH(QString, says);
    QFETCH(bool, mayAdviseKill);

    SimulatorProcess sim(Sim, {"--rate", "5"});
    QVERIFY(sim.isReady());
    const HoldingChild held(sim.devicePath(), holder, exclusive);
    QVERIFY(held.isReady());
    QCOMPARE(diagnosePort(sim.devicePath()).verdict, verdict);

    QTemporaryDir dir; // no configuration: 9600, the simulator's rate, is tried first
    QVERIFY(dir.isValid());
    // A longer wait per rate than the default keeps a loaded machine from hiding the answer.
    const Run run = runCli({"doctor", sim.devicePath(), "--wait", "600"}, dir.path());
    // Root is not refused by the mode, so a root program elsewhere that opens this number and
    // closes it through a serial library clears it: then the run is about another case.
    if (exclusive)
        QVERIFY2(held.isExclusive(), "the holder's exclusive mode was cleared under it");
    QVERIFY(run.finished);
    QCOMPARE(run.status, status);
    says.replace("@dev", sim.devicePath()).replace("@pid", QString::number(held.pid()));
    QVERIFY2(run.out.contains(says), qPrintable(run.out));
    QCOMPARE(run.out.contains("module answers at 9600 Bd"), status == 0);
    QCOMPARE(run.out.contains("problem:"), status != 0);
    if (!mayAdviseKill)
        QVERIFY2(!run.out.contains("kill"), qPrintable(run.out));
}

void DoctorTest::sessionTerminalIsNeverProbed()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(master >= 0);
    const auto closeMaster = qScopeGuard([master] { ::close(master); });
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QByteArray slave = ::ptsname(master);
    // A login shell's terminal: the child leads a new session with it as its terminal and
    // keeps it open, as a shell does.
    Child shell([&slave] {
        if (::setsid() < 0)
            return 's';
        const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY);
        if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0)
            return 't';
        return ::prctl(PR_SET_NAME, "bash") == 0 ? '1' : 'n';
    });
    QCOMPARE(shell.result(), '1');

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Run run = runCli({"doctor", QString::fromLocal8Bit(slave)}, dir.path());
    QVERIFY(run.finished);
    QCOMPARE(run.status, 3);
    QVERIFY2(run.out.contains(QStringLiteral("problem: %1 is a terminal session (of bash, pid %2)")
                                  .arg(QString::fromLocal8Bit(slave))
                                  .arg(shell.pid())),
             qPrintable(run.out));
    QVERIFY2(!run.out.contains("kill") && !run.out.contains("held open by"), qPrintable(run.out));
    QVERIFY2(!run.out.contains(" Bd"), qPrintable(run.out));

    // Nothing reached the terminal before the test's own marker.
    const int fd = ::open(slave.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    termios raw{};
    QVERIFY(::tcgetattr(fd, &raw) == 0);
    ::cfmakeraw(&raw);
    QVERIFY(::tcsetattr(fd, TCSANOW, &raw) == 0);
    const char marker = '#';
    QVERIFY(::write(fd, &marker, 1) == 1);
    ::close(fd);
    QCOMPARE(readUpTo(master, marker), QByteArray());
}

void DoctorTest::holderInAnotherDevptsInstance()
{
    Pty port;
    QVERIFY(!port.slave().isEmpty());
    const unsigned number = port.slave().section('/', -1).toUInt();
    // In a private mount namespace with a devpts instance of its own over /dev/pts, the child
    // takes that instance's pseudo-terminals up to the same number and holds that one with
    // exclusion: its descriptor's link reads just like the port's path.
    const QByteArray path = QFile::encodeName(port.slave());
    Child container([number, &path] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") != 0)
            return 'm';
        for (unsigned n = 0; n <= number; ++n) {
            const int master = ::open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
            unsigned got = 0;
            int unlock = 0;
            if (master < 0 || ::ioctl(master, TIOCGPTN, &got) != 0 ||
                ::ioctl(master, TIOCSPTLCK, &unlock) != 0)
                return 'p';
            if (got != number)
                continue;
            const int slave = ::open(path.constData(), O_RDWR | O_NOCTTY);
            if (slave < 0 || ::ioctl(slave, TIOCEXCL) != 0)
                return 's';
            return ::prctl(PR_SET_NAME, "picocom") == 0 ? '1' : 'n';
        }
        return 'x';
    });
    if (container.result() == 'm')
        QSKIP("no private mount namespace with its own devpts instance here");
    QCOMPARE(container.result(), '1');

    // The situation is the one to tell apart: the same text, another device.
    bool sameText = false;
    for (const ProcessFacts& process : scanProcesses())
        if (process.pid == container.pid())
            sameText = process.openFiles.contains(port.slave());
    QVERIFY(sameText);
    for (const ProcessFacts& holder : deviceHolders(port.slave()))
        QVERIFY(holder.pid != container.pid());

    const Diagnosis d = diagnosePort(port.slave());
    QCOMPARE(d.verdict, Verdict::Ok);
    QVERIFY(d.holders.isEmpty());
    const DoctorFindings findings = doctorFindings(d);
    QVERIFY(findings.probe);
    QVERIFY2(!findings.text.contains("picocom") && !findings.text.contains("kill"),
             qPrintable(findings.text));
}

QTEST_GUILESS_MAIN(DoctorTest)
#include "tst_doctor.moc"
