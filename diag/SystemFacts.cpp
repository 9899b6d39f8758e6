#include "SystemFacts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace diag {

namespace {

const QStringList kLockFolders = {QStringLiteral("/var/lock"), QStringLiteral("/run/lock")};
const QString kById = QStringLiteral("/dev/serial/by-id");
const QString kByPath = QStringLiteral("/dev/serial/by-path");
const QString kTtyDrivers = QStringLiteral("/proc/tty/drivers");
const QString kTtyClass = QStringLiteral("/sys/class/tty");
/// A serial port's `type` in sysfs when the driver found no UART behind it (PORT_UNKNOWN).
const QString kNoUart = QStringLiteral("0");

QString userName(unsigned uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString();
}

QString groupName(unsigned gid)
{
    std::vector<char> buffer(65536);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString();
}

QString readTrimmed(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(file.readAll()).trimmed();
}

QString processName(int pid)
{
    return readTrimmed(QStringLiteral("/proc/%1/comm").arg(pid));
}

QMap<QString, QString> linkFolder(const QString& folder)
{
    QMap<QString, QString> links;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::System);
    for (const QFileInfo& entry : entries)
        links.insert(entry.absoluteFilePath(), entry.canonicalFilePath());
    return links;
}

struct StatFacts
{
    int session = 0;
    quint64 controllingTty = 0;
};

/// Session and controlling terminal from the text of /proc/PID/stat. The name in
/// parentheses may hold spaces and parentheses itself, so the fields count from the last ')'.
StatFacts statFacts(const QByteArray& stat)
{
    StatFacts facts;
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return facts;
    // After the name: state, ppid, pgrp, session, tty_nr.
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    const int kSession = 3;
    const int kTtyNr = 4;
    if (fields.size() <= kTtyNr)
        return facts;
    bool ok = false;
    const int session = fields.at(kSession).toInt(&ok, 10);
    if (ok)
        facts.session = session;
    const qint64 tty = fields.at(kTtyNr).toLongLong(&ok, 10);
    if (!ok || tty <= 0)
        return facts;
    // The kernel's packing: minor in bits 0-7 and 20-31, major in bits 8-19.
    const auto packed = static_cast<quint64>(tty);
    const unsigned ttyMajor = static_cast<unsigned>((packed >> 8) & 0xfff);
    const unsigned ttyMinor = static_cast<unsigned>((packed & 0xff) | ((packed >> 12) & 0xfff00));
    facts.controllingTty = static_cast<quint64>(makedev(ttyMajor, ttyMinor));
    return facts;
}

StatFacts readStat(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return StatFacts();
    return statFacts(file.readAll());
}

/// USB facts of a tty from sysfs: the first ancestor of its device that has idVendor.
void fillFromSysfs(PortInfo& info, const QString& classRoot = kTtyClass)
{
    QString dir =
        QFileInfo(QStringLiteral("%1/%2/device").arg(classRoot, info.name)).canonicalFilePath();
    for (int depth = 0; !dir.isEmpty() && dir != QLatin1String("/sys") && depth < 8; ++depth) {
        const QString vendor = readTrimmed(dir + QStringLiteral("/idVendor"));
        if (!vendor.isEmpty()) {
            bool ok = false;
            info.vendorId = vendor.toInt(&ok, 16);
            if (!ok)
                info.vendorId = -1;
            info.productId = readTrimmed(dir + QStringLiteral("/idProduct")).toInt(&ok, 16);
            if (!ok)
                info.productId = -1;
            if (info.manufacturer.isEmpty())
                info.manufacturer = readTrimmed(dir + QStringLiteral("/manufacturer"));
            if (info.description.isEmpty())
                info.description = readTrimmed(dir + QStringLiteral("/product"));
            if (info.serialNumber.isEmpty())
                info.serialNumber = readTrimmed(dir + QStringLiteral("/serial"));
            return;
        }
        dir = QFileInfo(dir).path();
    }
}

/// "ttyS2" before "ttyS10": the name's stem, then its trailing number.
bool inNumberingOrder(const QString& a, const QString& b)
{
    const auto split = [](const QString& name) {
        int digits = name.size();
        while (digits > 0 && name.at(digits - 1).isDigit())
            --digits;
        return std::make_pair(name.left(digits), name.mid(digits));
    };
    const auto [stemA, numberA] = split(a);
    const auto [stemB, numberB] = split(b);
    if (stemA != stemB)
        return stemA < stemB;
    if (numberA.size() != numberB.size())
        return numberA.size() < numberB.size();
    return numberA < numberB;
}

} // namespace

QString devicePath(const QString& portName)
{
    if (portName.isEmpty())
        return QString();
    // As the serial library takes it: "pts/5" is /dev/pts/5, not a path below the current folder.
    const bool path = portName.startsWith(QLatin1Char('/')) ||
                      portName.startsWith(QLatin1String("./")) ||
                      portName.startsWith(QLatin1String("../"));
    return path ? portName : QStringLiteral("/dev/") + portName;
}

QString resolvePath(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    if (info.isSymLink())
        return info.symLinkTarget();
    return path;
}

FileFacts fileFacts(const QString& path)
{
    FileFacts facts;
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return facts;
    facts.exists = true;
    facts.isCharDevice = S_ISCHR(st.st_mode);
    facts.isDirectory = S_ISDIR(st.st_mode);
    facts.isRegularFile = S_ISREG(st.st_mode);
    if (facts.isCharDevice) {
        const QString drivers = readTrimmed(kTtyDrivers);
        if (!drivers.isEmpty())
            facts.isTerminal = isTerminalDevice(major(st.st_rdev), minor(st.st_rdev), drivers);
    }
    facts.ownerId = st.st_uid;
    facts.groupId = st.st_gid;
    facts.mode = st.st_mode & 07777;
    facts.ownerName = userName(st.st_uid);
    facts.groupName = groupName(st.st_gid);
    return facts;
}

UserFacts currentUser()
{
    UserFacts user;
    user.uid = ::geteuid();
    user.name = userName(user.uid);
    user.sessionGroups << ::getegid();
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int n = ::getgroups(count, groups.data());
        for (int i = 0; i < n; ++i)
            user.sessionGroups << groups[static_cast<std::size_t>(i)];
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(user.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        int n = 64;
        std::vector<gid_t> groups(static_cast<std::size_t>(n));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &n) < 0) {
            groups.resize(static_cast<std::size_t>(n));
            ::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &n);
        }
        for (int i = 0; i < n; ++i)
            user.accountGroups << groups[static_cast<std::size_t>(i)];
    } else {
        user.accountGroups = user.sessionGroups;
    }
    return user;
}

QList<ProcessFacts> scanProcesses(const QString& procRoot)
{
    QList<ProcessFacts> processes;
    const QStringList pids = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : pids) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric, 10);
        if (!numeric)
            continue;
        ProcessFacts process;
        process.pid = pid;
        process.name = readTrimmed(QStringLiteral("%1/%2/comm").arg(procRoot, entry));
        const QString fdDir = QStringLiteral("%1/%2/fd").arg(procRoot, entry);
        const QStringList fds = QDir(fdDir).entryList(QDir::Files | QDir::System);
        for (const QString& fd : fds) {
            const QString link = fdDir + QLatin1Char('/') + fd;
            const QString target = QFileInfo(link).symLinkTarget();
            if (!target.isEmpty() && target.startsWith(QLatin1String("/dev/")))
                process.openFiles << target;
            // stat() of the descriptor's link reaches the open file itself, also when it
            // lies in another mount namespace, where the link's text would mislead.
            const DeviceIdentity device = deviceIdentity(link);
            if (device.isValid())
                process.openDevices << device;
        }
        const StatFacts stat = readStat(QStringLiteral("%1/%2/stat").arg(procRoot, entry));
        process.session = stat.session;
        process.controllingTty = stat.controllingTty;
        if (!process.openFiles.isEmpty() || !process.openDevices.isEmpty() ||
            process.controllingTty != 0)
            processes << process;
    }
    return processes;
}

DeviceIdentity deviceIdentity(const QString& path)
{
    DeviceIdentity identity;
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return identity;
    identity.rdev = static_cast<quint64>(st.st_rdev);
    identity.fs = static_cast<quint64>(st.st_dev);
    return identity;
}

QList<ProcessFacts> deviceHolders(const QString& path, const QString& procRoot)
{
    QList<ProcessFacts> holders;
    const DeviceIdentity device = deviceIdentity(path);
    if (!device.isValid())
        return holders;
    const int self = static_cast<int>(::getpid());
    const QList<ProcessFacts> processes = scanProcesses(procRoot);
    for (const ProcessFacts& process : processes) {
        if (process.pid == self)
            continue;
        for (const DeviceIdentity& open : process.openDevices)
            if (device.sameAs(open)) {
                holders << process;
                break;
            }
    }
    return holders;
}

QString lockNameFor(const QString& portName)
{
    const QString dev = QStringLiteral("/dev/");
    const QString location = devicePath(portName);
    QString name = location.startsWith(dev) ? location.mid(dev.size()) : location;
    return name.replace(QLatin1Char('/'), QLatin1Char('_'));
}

QString deviceLockName(const QString& portName)
{
    const QString path = devicePath(portName);
    return lockNameFor(path.isEmpty() ? path : resolvePath(path));
}

QList<LockFacts> lockFiles(const QString& lockName)
{
    QList<LockFacts> locks;
    for (const QString& folder : kLockFolders) {
        const QString path = folder + QStringLiteral("/LCK..") + lockName;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray contents = file.read(256);
        LockFacts lock;
        lock.path = QFileInfo(path).canonicalFilePath();
        if (lock.path.isEmpty())
            lock.path = path;
        bool ok = false;
        lock.pid = contents.split('\n').value(0).trimmed().toInt(&ok, 10);
        if (!ok && contents.size() == int(sizeof(int))) // old binary lock files: a raw int
            std::memcpy(&lock.pid, contents.constData(), sizeof(int));
        if (lock.pid > 0) {
            // Not /proc: with hidepid another user's live process would look gone.
            lock.pidAlive = ::kill(static_cast<pid_t>(lock.pid), 0) == 0 || errno == EPERM;
            lock.pidName = processName(lock.pid);
        }
        const FileFacts own = fileFacts(lock.path);
        lock.ownerId = own.ownerId;
        lock.ownerName = own.ownerName;
        const UserFacts user = currentUser();
        lock.removable = mayRemoveFrom(fileFacts(QFileInfo(lock.path).path()), own.ownerId,
                                       user.uid, user.sessionGroups);
        bool duplicate = false;
        for (const LockFacts& seen : locks)
            duplicate = duplicate || seen.path == lock.path;
        if (!duplicate)
            locks << lock;
    }
    return locks;
}

QList<LockFacts> deviceLockFiles(const QString& path, const QString& resolved)
{
    QStringList names{lockNameFor(path)};
    if (!resolved.isEmpty())
        names << lockNameFor(resolved);
    for (const QString& folder : {kById, kByPath}) {
        const QMap<QString, QString> links = linkFolder(folder);
        for (auto link = links.cbegin(); link != links.cend(); ++link)
            if (!resolved.isEmpty() && link.value() == resolved)
                names << lockNameFor(link.key());
    }
    names.removeDuplicates();
    QList<LockFacts> locks;
    for (const QString& name : names)
        for (const LockFacts& lock : lockFiles(name)) {
            bool seen = false;
            for (const LockFacts& known : locks)
                seen = seen || known.path == lock.path;
            if (!seen)
                locks << lock;
        }
    return locks;
}

OpenFacts probeOpen(const QString& path)
{
    OpenFacts facts;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        facts.error = errno;
        facts.exclusive = facts.error == EBUSY;
        return facts;
    }
    facts.isTerminal = ::isatty(fd) == 1;
#ifdef TIOCGEXCL
    int exclusive = 0;
    if (facts.isTerminal && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0)
        facts.exclusive = exclusive != 0;
#endif
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        facts.flockHeld = errno == EWOULDBLOCK;
    else
        ::flock(fd, LOCK_UN);
    ::close(fd);
    return facts;
}

int tryOpen(const QString& path, bool& flockHeld)
{
    const OpenFacts facts = probeOpen(path);
    flockHeld = facts.flockHeld;
    return facts.error;
}

Diagnosis diagnosePort(const QString& portName)
{
    DiagnosisInput input;
    input.path = devicePath(portName.trimmed());
    if (input.path.isEmpty())
        return diagnose(input);
    input.resolved = resolvePath(input.path);
    input.file = fileFacts(input.resolved);
    input.user = currentUser();
    input.selfPid = static_cast<int>(::getpid());
    input.device = deviceIdentity(input.resolved);
    input.selfControllingTty = readStat(QStringLiteral("/proc/self/stat")).controllingTty;
    // Only a terminal is opened: opening some other devices acts (a watchdog starts). Nor a
    // session's terminal: it is somebody's screen, not a port.
    if (input.file.exists && input.file.isCharDevice && input.file.isTerminal)
        input.processes = scanProcesses();
    if (input.file.exists && input.file.isCharDevice && input.file.isTerminal &&
        !terminalSession(input)) {
        const OpenFacts opened = probeOpen(input.resolved);
        input.openErrno = opened.error;
        input.flockHeld = opened.flockHeld;
        input.exclusive = opened.exclusive;
        if (opened.error == 0)
            input.file.isTerminal = opened.isTerminal;
    }
    if (input.file.exists && input.file.isCharDevice && input.file.isTerminal) {
        const QString name = QFileInfo(input.resolved).fileName();
        input.locks = deviceLockFiles(input.path, input.resolved);
        PortInfo usb;
        usb.name = name;
        fillFromSysfs(usb);
        input.vendorId = usb.vendorId;
        input.productId = usb.productId;
    }
    return diagnose(input);
}

QList<PortInfo> sysfsPorts(const QString& classRoot, const QString& devRoot)
{
    // The serial library's own listing may open each 8250 port to ask the driver whether a
    // UART is there; sysfs tells the same through `type` without touching the line.
    QStringList names = QDir(classRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    std::sort(names.begin(), names.end(), inNumberingOrder);
    QList<PortInfo> ports;
    for (const QString& name : names) {
        const QString entry = classRoot + QLatin1Char('/') + name;
        if (!QFileInfo(entry + QStringLiteral("/device")).exists())
            continue; // a virtual terminal, the console, ptmx
        if (QFileInfo::exists(entry + QStringLiteral("/type")) &&
            readTrimmed(entry + QStringLiteral("/type")) == kNoUart)
            continue;
        PortInfo info;
        info.name = name;
        info.path = devRoot + QLatin1Char('/') + name;
        if (!QFileInfo(info.path).exists())
            continue;
        fillFromSysfs(info, classRoot);
        ports << info;
    }
    return ports;
}

QList<PortEntry> listPorts()
{
    QStringList nodes;
    const QFileInfoList devices =
        QDir(QStringLiteral("/dev"))
            .entryInfoList({QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")}, QDir::System);
    for (const QFileInfo& device : devices)
        nodes << device.absoluteFilePath();
    // A node without a sysfs entry has no facts there either: it is listed by its path.
    return buildPortList(nodes, sysfsPorts(), linkFolder(kById), linkFolder(kByPath));
}

} // namespace diag
