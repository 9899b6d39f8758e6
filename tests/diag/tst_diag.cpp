// Port diagnosis: the verdict and its fix from fixture facts, the device list and the
// matching of a device that came back, and the facts of the running system for a missing
// device, a symlink and a pseudo-terminal that a real child process holds open.

#include "PortDiagnosis.h"
#include "PortList.h"
#include "PtyPair.h"
#include "SystemFacts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace diag;

Q_DECLARE_METATYPE(diag::DiagnosisInput)
Q_DECLARE_METATYPE(diag::Verdict)
Q_DECLARE_METATYPE(diag::PortEntry)

namespace {

constexpr unsigned kDialout = 20;
constexpr unsigned kUser = 1000;
const QString kDevice = QStringLiteral("/dev/ttyUSB0");

/// A user outside every group of interest, asking for root:dialout 0660 /dev/ttyUSB0.
DiagnosisInput dialoutDevice()
{
    DiagnosisInput input;
    input.path = kDevice;
    input.resolved = kDevice;
    input.file.exists = true;
    input.file.isCharDevice = true;
    input.file.ownerId = 0;
    input.file.ownerName = QStringLiteral("root");
    input.file.groupId = kDialout;
    input.file.groupName = QStringLiteral("dialout");
    input.file.mode = 0660;
    input.user.uid = kUser;
    input.user.name = QStringLiteral("ana");
    input.user.sessionGroups = {kUser};
    input.user.accountGroups = {kUser};
    input.openErrno = EACCES;
    input.selfPid = 4242;
    return input;
}

DiagnosisInput withAccess(DiagnosisInput input)
{
    input.user.sessionGroups << kDialout;
    input.user.accountGroups << kDialout;
    input.openErrno = 0;
    return input;
}

DiagnosisInput heldBy(const QString& name, int pid)
{
    DiagnosisInput input = withAccess(dialoutDevice());
    input.processes = {
        ProcessFacts{1, QStringLiteral("systemd"), {QStringLiteral("/dev/null")}, {}},
        ProcessFacts{pid, name, {QStringLiteral("/dev/pts/1"), kDevice}, {}}};
    input.exclusive = true;
    return input;
}

PortEntry usbEntry(const QString& path, const QString& serial, int vid, int pid,
                   const QStringList& byPath)
{
    PortEntry entry;
    entry.info.path = path;
    entry.info.name = path.mid(5);
    entry.info.serialNumber = serial;
    entry.info.vendorId = vid;
    entry.info.productId = pid;
    entry.byPath = byPath;
    return entry;
}

/// Runs `sleep` with `device` open on descriptor 3: a real process holding it.
bool startHolder(QProcess& holder, const QString& device)
{
    holder.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec 3<>\"$0\"; exec sleep 60"), device});
    return holder.waitForStarted(10000);
}

} // namespace

class DiagTest : public QObject
{
    Q_OBJECT

private slots:
    void verdictFromFacts_data();
    void verdictFromFacts();
    void wellKnownHoldersGetTheirRemedy_data();
    void wellKnownHoldersGetTheirRemedy();
    void listKeepsAnsweringPortsWithTheirNames();
    void deviceFoundAgain_data();
    void deviceFoundAgain();
    void systemMissingDeviceAndSymlink();
    void systemChildProcessHoldingThePty();
    void sessionFactsFromProcStat_data();
    void sessionFactsFromProcStat();
};

void DiagTest::verdictFromFacts_data()
{
    QTest::addColumn<DiagnosisInput>("input");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<bool>("accessible");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("fix");

    DiagnosisInput missing = dialoutDevice();
    missing.file = FileFacts();
    QTest::newRow("missing device")
        << missing << Verdict::Missing << false << "/dev/ttyUSB0 does not exist"
        << "plugged in";

    DiagnosisInput dangling = missing;
    dangling.path = QStringLiteral("/dev/serial/by-id/usb-FTDI-if00");
    QTest::newRow("link to a missing device")
        << dangling << Verdict::Missing << false
        << "/dev/serial/by-id/usb-FTDI-if00 leads to /dev/ttyUSB0, which does not exist"
        << "rv7350 ports";

    DiagnosisInput plainFile = withAccess(dialoutDevice());
    plainFile.file.isCharDevice = false;
    QTest::newRow("not a device") << plainFile << Verdict::NotADevice << false
                                  << "/dev/ttyUSB0 is not a character device"
                                  << "/dev/ttyUSB0";

    QTest::newRow("user not in the group")
        << dialoutDevice() << Verdict::NoPermission << false
        << "/dev/ttyUSB0 is root:dialout with mode 0660 and ana is not in group dialout"
        << "sudo usermod -aG dialout \"$USER\", then log out and log in again";

    DiagnosisInput addedLater = dialoutDevice();
    addedLater.user.accountGroups << kDialout;
    QTest::newRow("group added after login")
        << addedLater << Verdict::NeedsNewLogin << false
        << "ana is in group dialout now, but this login started before it was added"
        << "log out and log in again";

    DiagnosisInput ownerOnly = dialoutDevice();
    ownerOnly.file.groupId = 0;
    ownerOnly.file.groupName = QStringLiteral("root");
    ownerOnly.file.mode = 0600;
    QTest::newRow("mode lets nobody else in")
        << ownerOnly << Verdict::NoPermission << false
        << "/dev/ttyUSB0 is root:root with mode 0600, which does not let ana read and write it"
        << "sudo usermod -aG dialout \"$USER\"; then a udev rule";

    DiagnosisInput owner = dialoutDevice();
    owner.file.ownerId = kUser;
    owner.file.mode = 0600;
    owner.openErrno = 0;
    QTest::newRow("owner may") << owner << Verdict::Ok << true << ""
                               << "";

    DiagnosisInput root = dialoutDevice();
    root.user.uid = 0;
    root.openErrno = 0;
    QTest::newRow("root may") << root << Verdict::Ok << true << ""
                              << "";

    QTest::newRow("in the group") << withAccess(dialoutDevice()) << Verdict::Ok << true << ""
                                  << "";

    DiagnosisInput self = heldBy(QStringLiteral("rv7350"), 4242);
    QTest::newRow("this process is no holder") << self << Verdict::Ok << true << ""
                                               << "";

    QTest::newRow("held by ModemManager")
        << heldBy(QStringLiteral("ModemManager"), 812) << Verdict::Held << true
        << "/dev/ttyUSB0 is in exclusive use by ModemManager (pid 812)"
        << "sudo systemctl stop ModemManager";

    DiagnosisInput shared = heldBy(QStringLiteral("ModemManager"), 812);
    shared.exclusive = false;
    QTest::newRow("open elsewhere without exclusion") << shared << Verdict::Ok << true << ""
                                                      << "";

    DiagnosisInput exclusive = withAccess(dialoutDevice());
    exclusive.openErrno = EBUSY;
    QTest::newRow("exclusive use, holder not visible")
        << exclusive << Verdict::Held << false
        << "/dev/ttyUSB0 is in exclusive use by another program"
        << "fuser -v /dev/ttyUSB0";

    DiagnosisInput locked = withAccess(dialoutDevice());
    LockFacts lock;
    lock.path = QStringLiteral("/run/lock/LCK..ttyUSB0");
    lock.pid = 977;
    lock.pidAlive = true;
    lock.pidName = QStringLiteral("minicom");
    locked.locks = {lock};
    QTest::newRow("locked by a live process")
        << locked << Verdict::Locked << true
        << "/dev/ttyUSB0 is locked by minicom (pid 977, lock file /run/lock/LCK..ttyUSB0)"
        << "close the minicom session";

    DiagnosisInput stale = locked;
    stale.locks.first().pidAlive = false;
    stale.locks.first().removable = true;
    QTest::newRow("stale lock this user may remove is no obstacle")
        << stale << Verdict::Ok << true << ""
        << "";

    DiagnosisInput flocked = withAccess(dialoutDevice());
    flocked.flockHeld = true;
    QTest::newRow("flock held") << flocked << Verdict::Locked << true
                                << "another process holds a lock (flock) on /dev/ttyUSB0"
                                << "fuser -v /dev/ttyUSB0";

    DiagnosisInput noUart = withAccess(dialoutDevice());
    noUart.openErrno = EIO;
    QTest::newRow("no hardware") << noUart << Verdict::NoHardware << false
                                 << "no hardware answers at /dev/ttyUSB0"
                                 << "rv7350 ports";
}

void DiagTest::verdictFromFacts()
{
    QFETCH(DiagnosisInput, input);
    QFETCH(Verdict, verdict);
    QFETCH(bool, accessible);
    QFETCH(QString, reason);
    QFETCH(QString, fix);

    const Diagnosis d = diagnose(input);
    QCOMPARE(d.verdict, verdict);
    QCOMPARE(d.accessible, accessible);
    if (reason.isEmpty()) {
        QVERIFY2(d.reason.isEmpty() && d.fix.isEmpty(), qPrintable(d.reason));
        return;
    }
    QVERIFY2(d.reason.startsWith(reason), qPrintable(d.reason));
    QVERIFY2(d.fix.contains(fix), qPrintable(d.fix));
}

void DiagTest::wellKnownHoldersGetTheirRemedy_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("remedy");
    QTest::newRow("brltty") << "brltty"
                            << "sudo systemctl mask brltty.path brltty-udev.service";
    QTest::newRow("gpsd") << "gpsd"
                          << "sudo systemctl stop gpsd.socket gpsd";
    QTest::newRow("terminal program") << "picocom"
                                      << "close the picocom session";
    QTest::newRow("anything else") << "myscript"
                                   << "'kill 300'";
}

void DiagTest::wellKnownHoldersGetTheirRemedy()
{
    QFETCH(QString, name);
    QFETCH(QString, remedy);
    const Diagnosis d = diagnose(heldBy(name, 300));
    QCOMPARE(d.verdict, Verdict::Held);
    QCOMPARE(d.holders.size(), 1);
    QCOMPARE(d.holders.first().pid, 300);
    QVERIFY2(d.fix.contains(remedy), qPrintable(d.fix));
}

void DiagTest::listKeepsAnsweringPortsWithTheirNames()
{
    PortInfo usb;
    usb.name = QStringLiteral("ttyUSB0");
    usb.path = kDevice;
    usb.manufacturer = QStringLiteral("FTDI");
    usb.serialNumber = QStringLiteral("A10K3X");
    usb.vendorId = 0x0403;
    usb.productId = 0x6001;
    PortInfo uart;
    uart.name = QStringLiteral("ttyS0");
    uart.path = QStringLiteral("/dev/ttyS0");
    const QMap<QString, QString> byId = {
        {QStringLiteral("/dev/serial/by-id/usb-FTDI_A10K3X-if00-port0"), kDevice}};
    const QMap<QString, QString> byPath = {
        {QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"), kDevice},
        {QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0"),
         QStringLiteral("/dev/ttyACM0")}};
    // ttyS5 has a node but no UART behind it: the enumeration leaves it out, so does the list.
    const QList<PortEntry> list =
        buildPortList({kDevice, QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyS5")},
                      {usb, uart}, byId, byPath);

    QStringList paths;
    for (const PortEntry& entry : list)
        paths << entry.info.path;
    QCOMPARE(paths, QStringList({"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB0"}));
    QCOMPARE(list.at(2).usbId(), QString("0403:6001"));
    QCOMPARE(list.at(2).byId, QStringList(byId.firstKey()));
    QCOMPARE(list.at(2).byPath,
             QStringList("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"));
    QCOMPARE(list.at(0).byPath, QStringList("/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0"));
    QVERIFY(list.at(1).usbId().isEmpty());
    QVERIFY(list.at(1).byId.isEmpty());
}

void DiagTest::deviceFoundAgain_data()
{
    QTest::addColumn<PortEntry>("was");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("typedIsLink");
    QTest::addColumn<bool>("linkIsBack");
    QTest::addColumn<QList<PortEntry>>("present");
    QTest::addColumn<QString>("expected");

    const QString hub = QStringLiteral("/dev/serial/by-path/pci-usb-0:2:1.0-port0");
    const QString otherHub = QStringLiteral("/dev/serial/by-path/pci-usb-0:4:1.0-port0");
    const PortEntry serialed = usbEntry(kDevice, "A10K3X", 0x0403, 0x6001, {hub});
    QTest::newRow("same serial under a new name")
        << serialed << kDevice << false << false
        << QList<PortEntry>{usbEntry("/dev/ttyUSB0", "B77", 0x0403, 0x6001, {hub}),
                            usbEntry("/dev/ttyUSB1", "A10K3X", 0x0403, 0x6001, {otherHub})}
        << "/dev/ttyUSB1";
    QTest::newRow("another adapter of the same kind is not it")
        << serialed << kDevice << false << true
        << QList<PortEntry>{usbEntry("/dev/ttyUSB0", "B77", 0x0403, 0x6001, {hub})} << "";
    // A by-id link typed for the adapter is back only with the adapter itself.
    QTest::newRow("a USB identity goes before a typed link")
        << serialed << "/dev/serial/by-id/usb-FTDI_A10K3X-if00-port0" << true << true
        << QList<PortEntry>{usbEntry("/dev/ttyUSB0", "B77", 0x0403, 0x6001, {hub})} << "";

    const PortEntry noSerial = usbEntry(kDevice, "", 0x1a86, 0x7523, {hub});
    QTest::newRow("no serial: same ids in the same socket")
        << noSerial << kDevice << false << false
        << QList<PortEntry>{usbEntry("/dev/ttyUSB3", "", 0x1a86, 0x7523, {hub})} << "/dev/ttyUSB3";
    QTest::newRow("no serial: same ids in another socket is not it")
        << noSerial << kDevice << false << true
        << QList<PortEntry>{usbEntry("/dev/ttyUSB3", "", 0x1a86, 0x7523, {otherHub})} << "";
    const PortEntry idsOnly = usbEntry(kDevice, "", 0x1a86, 0x7523, {});
    QTest::newRow("ids only: the same ids at the same path")
        << idsOnly << kDevice << false << true
        << QList<PortEntry>{usbEntry(kDevice, "", 0x1a86, 0x7523, {})} << kDevice;
    QTest::newRow("ids only: another kind at the same path is not it")
        << idsOnly << kDevice << false << true
        << QList<PortEntry>{usbEntry(kDevice, "", 0x067b, 0x2303, {})} << "";

    PortEntry pty;
    pty.info.path = QStringLiteral("/dev/pts/7");
    QTest::newRow("no identity: the typed link is back")
        << pty << "/tmp/rig/radar" << true << true << QList<PortEntry>() << "/tmp/rig/radar";
    QTest::newRow("no identity: the typed link is not back")
        << pty << "/tmp/rig/radar" << true << false << QList<PortEntry>() << "";
    // The kernel gives the number to the next terminal that opens: the name is no identity.
    QTest::newRow("no identity: a bare pseudo-terminal number that exists again is not it")
        << pty << "/dev/pts/7" << false << true << QList<PortEntry>() << "";
    PortEntry uart;
    uart.info.path = QStringLiteral("/dev/ttyS1");
    QTest::newRow("no identity: a listed node of that name is not it")
        << uart << "/dev/ttyS1" << false << true << QList<PortEntry>{uart} << "";
}

void DiagTest::deviceFoundAgain()
{
    QFETCH(PortEntry, was);
    QFETCH(QString, typed);
    QFETCH(bool, typedIsLink);
    QFETCH(bool, linkIsBack);
    QFETCH(QList<PortEntry>, present);
    QFETCH(QString, expected);
    QCOMPARE(findAgain(was, typed, typedIsLink, linkIsBack, present), expected);
}

void DiagTest::systemMissingDeviceAndSymlink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Diagnosis missing = diagnosePort(dir.filePath("ttyUSB9"));
    QCOMPARE(missing.verdict, Verdict::Missing);
    QVERIFY(!missing.accessible);

    PtyPair pty;
    QVERIFY(pty.isValid());
    const QString link = dir.filePath("radar");
    QVERIFY(QFile::link(pty.slavePath(), link));
    const Diagnosis linked = diagnosePort(link);
    QCOMPARE(linked.verdict, Verdict::Ok);
    QVERIFY(linked.accessible);
    QCOMPARE(linked.resolved, pty.slavePath());
    QVERIFY(linked.details.contains(QString("%1 is a link to %2").arg(link, pty.slavePath())));

    // The link now leads nowhere. (Not through closing the pseudo-terminal: a test running
    // beside this one may be given the same number at once.)
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(dir.filePath("ttyUSB8"), link));
    const Diagnosis dangling = diagnosePort(link);
    QCOMPARE(dangling.verdict, Verdict::Missing);
    QVERIFY2(dangling.reason.contains("which does not exist"), qPrintable(dangling.reason));
}

void DiagTest::systemChildProcessHoldingThePty()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QCOMPARE(diagnosePort(pty.slavePath()).verdict, Verdict::Ok);

    QProcess holder;
    QVERIFY(startHolder(holder, pty.slavePath()));
    const int pid = static_cast<int>(holder.processId());
    // The shell opens the device, then becomes sleep: wait for both. It holds the device
    // without exclusion, so the device still works and the holder is a note.
    const auto heldBySleep = [&] {
        const Diagnosis d = diagnosePort(pty.slavePath());
        return d.holders.value(0).name == "sleep";
    };
    QTRY_VERIFY_WITH_TIMEOUT(heldBySleep(), 10000);
    const Diagnosis d = diagnosePort(pty.slavePath());
    QCOMPARE(d.verdict, Verdict::Ok);
    QVERIFY(d.accessible);
    QCOMPARE(d.holders.size(), 1);
    QCOMPARE(d.holders.first().pid, pid);
    QCOMPARE(d.notes.size(), 1);
    QVERIFY2(
        d.notes.first().startsWith(QString("sleep (pid %2) also has %1 open, without exclusion")
                                       .arg(pty.slavePath())
                                       .arg(pid)),
        qPrintable(d.notes.first()));
    QVERIFY(d.notes.first().contains(QString("'kill %1'").arg(pid)));

    holder.kill();
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(diagnosePort(pty.slavePath()).verdict, Verdict::Ok);
    QVERIFY(diagnosePort(pty.slavePath()).notes.isEmpty());
}

void DiagTest::sessionFactsFromProcStat_data()
{
    QTest::addColumn<QByteArray>("stat");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<int>("session");
    QTest::addColumn<quint64>("tty");
    // tty_nr packs the minor into bits 0-7 and 20-31, the major into bits 8-19.
    QTest::newRow("a shell on /dev/pts/0")
        << QByteArray("812 (bash) S 800 812 812 34816 900 4194560 0\n") << true << 812
        << quint64(makedev(136, 0));
    QTest::newRow("a minor above 255")
        << QByteArray("813 (bash) S 800 813 813 1083436 900 4194560 0\n") << true << 813
        << quint64(makedev(136, 300));
    QTest::newRow("a name with blanks and parentheses")
        << QByteArray("814 (a) b (c) S 1 814 700 1083 900 4194560\n") << true << 700
        << quint64(makedev(4, 59));
    QTest::newRow("no controlling terminal, nothing open")
        << QByteArray("815 (kworker/0:1) I 2 0 0 0 -1 69238880\n") << false << 0 << quint64(0);
    QTest::newRow("cut short") << QByteArray("816 (bash) S 800 816") << false << 0 << quint64(0);
}

void DiagTest::sessionFactsFromProcStat()
{
    QFETCH(QByteArray, stat);
    QFETCH(bool, listed);
    QFETCH(int, session);
    QFETCH(quint64, tty);

    QTemporaryDir proc;
    QVERIFY(proc.isValid());
    const QString pid = QString::fromLatin1(stat.left(stat.indexOf(' ')));
    QVERIFY(QDir(proc.path()).mkpath(pid + "/fd"));
    QFile file(proc.filePath(pid + "/stat"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(stat) == stat.size());
    file.close();

    const QList<ProcessFacts> processes = scanProcesses(proc.path());
    QCOMPARE(processes.size(), listed ? 1 : 0);
    if (!listed)
        return;
    QCOMPARE(processes.first().pid, pid.toInt());
    QCOMPARE(processes.first().session, session);
    QCOMPARE(processes.first().controllingTty, tty);
}

QTEST_GUILESS_MAIN(DiagTest)
#include "tst_diag.moc"
