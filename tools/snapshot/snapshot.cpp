// rv7350-snapshot: a picture of the real main window with a module attached, for runs
// without a display. It prepares a folder with a configuration naming the device, builds
// the window there, clicks its open button, lets reports arrive and saves a grab. A device
// that does not exist is refused before the configuration is touched.

#include "Application.h"
#include "Configuration.h"
#include "DebugOutput.h"
#include "MainWindow.h"
#include "ModuleFacts.h"
#include "OptionTable.h"
#include "RaderCommunicate.h"
#include "StderrSink.h"
#include "UsageStatus.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <sys/stat.h>
#include <vector>

namespace {

/// A message after the window ran: through the log echo's sink, so that a reader of standard
/// error that stalled cannot hold the end.
void tellAfterRun(const QString& text)
{
    const QByteArray line = "rv7350-snapshot: " + text.toLocal8Bit() + '\n';
    StderrSink::instance().write(line.constData(), static_cast<std::size_t>(line.size()));
}

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr double kDefaultSeconds = 3.0;
constexpr double kMaxSeconds = 600.0;
constexpr int kMsPerSecond = 1000;

const char* const kUsageHead =
    "Usage: rv7350-snapshot --device PATH --output FILE.png [OPTION]...\n"
    "Builds the tool's main window in a folder whose configuration names PATH as the\n"
    "port, clicks its open button, lets the module's reports arrive and saves a picture\n"
    "of the window. Prints the picture's path. Needs no display with\n"
    "QT_QPA_PLATFORM=offscreen.\n"
    "\n"
    "Options:\n";
const char* const kUsageTail =
    "\n"
    "The window opens PATH and no other port: a PATH that does not exist or is not a\n"
    "character device is refused before any window is built.\n"
    "\n"
    "Exit status: 0 when the picture is saved, 1 when the port does not open or the\n"
    "picture cannot be written, 2 for a bad command line or a PATH that is no device.\n";

const char* const kTranslationFiles[] = {"ZPR_translate_cn.txt", "ZPR_translate_en.txt"};

struct SnapshotOptions
{
    QString device;
    QString output;
    QString folder;
    int baud = facts::kDefaultBaud;
    double seconds = kDefaultSeconds;
};

using Entry = OptionEntry<SnapshotOptions>;

const std::vector<Entry>& optionTable()
{
    static const std::vector<Entry> table = {
        {QStringLiteral("device"), QChar(), QStringLiteral("PATH"),
         QStringLiteral("The module's serial device, e.g. what rv7350-sim printed."),
         cli::textInto(&SnapshotOptions::device, QStringLiteral("a path"))},
        {QStringLiteral("output"), QChar(), QStringLiteral("FILE"),
         QStringLiteral("Where the PNG goes (relative paths: to the current folder)."),
         cli::textInto(&SnapshotOptions::output, QStringLiteral("a file"))},
        {QStringLiteral("folder"), QChar(), QStringLiteral("DIR"),
         QStringLiteral("The tool's working folder: configuration, translation files and log "
                        "(default: the current folder); missing translation files are copied "
                        "there from beside this program."),
         cli::textInto(&SnapshotOptions::folder, QStringLiteral("a folder"))},
        {QStringLiteral("baud"), QChar(), QStringLiteral("RATE"),
         QStringLiteral("The baud rate stored with the port (default %1).")
             .arg(facts::kDefaultBaud),
         cli::intInto(&SnapshotOptions::baud, 1, std::numeric_limits<int>::max())},
        {QStringLiteral("seconds"), QChar(), QStringLiteral("S"),
         QStringLiteral("How long reports may arrive before the grab, 0 to %1 (default %2).")
             .arg(kMaxSeconds)
             .arg(kDefaultSeconds),
         cli::numberInto(&SnapshotOptions::seconds, 0.0, kMaxSeconds, true)},
        {QStringLiteral("help"), QChar('h'), QString(), QStringLiteral("Show this text and exit."),
         nullptr, ParseOutcome::Help},
    };
    return table;
}

ParseOutcome parse(const QStringList& arguments, SnapshotOptions& options, QString& message)
{
    const ParseOutcome outcome = cli::parse(optionTable(), arguments, options, message);
    if (outcome == ParseOutcome::Run && (options.device.isEmpty() || options.output.isEmpty())) {
        message = QStringLiteral("--device and --output are required");
        return ParseOutcome::Error;
    }
    return outcome;
}

/// Why `device` cannot be the port (it does not exist, or is not a character device), or
/// an empty text. A symlink counts as what it leads to.
QString deviceProblem(const QString& device)
{
    struct stat facts = {};
    if (::stat(QFile::encodeName(device).constData(), &facts) != 0)
        return QStringLiteral("the device %1 does not exist (%2)")
            .arg(device, qt_error_string(errno));
    if (!S_ISCHR(facts.st_mode))
        return QStringLiteral("%1 is not a device (a serial port is a character device)")
            .arg(device);
    return QString();
}

/// Makes `folder` the working folder, with the translation files and a configuration
/// whose stored port is the device.
bool prepareFolder(const SnapshotOptions& options, const QString& programDir, QString& error)
{
    if (!options.folder.isEmpty() &&
        (!QDir().mkpath(options.folder) || !QDir::setCurrent(options.folder))) {
        error = QStringLiteral("cannot use the folder %1").arg(options.folder);
        return false;
    }
    for (const char* name : kTranslationFiles) {
        const QString here = QString::fromLatin1(name);
        const QString beside = QDir(programDir).filePath(here);
        if (QFileInfo::exists(here) || !QFileInfo::exists(beside))
            continue;
        // Without its texts the window would show empty labels: a picture not worth having.
        QFile source(beside);
        if (!source.copy(here)) {
            error = QStringLiteral("cannot copy %1 to %2: %3")
                        .arg(beside, QDir::current().filePath(here), source.errorString());
            return false;
        }
    }
    QSettings settings(config::localFile(), QSettings::IniFormat);
    config::setComm(settings, options.device, QString::number(options.baud));
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        error = QStringLiteral("cannot write %1")
                    .arg(QDir::current().filePath(QLatin1String(config::kFileName)));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    blockTerminationSignals();
    // As the tool: debug lines share the log echo's buffered standard error, which a stalled
    // reader cannot make wait.
    installBufferedMessageHandler();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    SnapshotOptions options;
    QString message;
    const ParseOutcome outcome = parse(arguments, options, message);
    if (outcome == ParseOutcome::Help) {
        std::fputs(kUsageHead, stdout);
        std::fputs(cli::optionLines(optionTable()).toLocal8Bit().constData(), stdout);
        std::fputs(kUsageTail, stdout);
        return kExitOk;
    }
    if (outcome == ParseOutcome::Error) {
        std::fprintf(stderr, "rv7350-snapshot: %s\nTry 'rv7350-snapshot --help' for the options.\n",
                     message.toLocal8Bit().constData());
        return cmdline::kUsageStatus;
    }

    // Paths given relative to where the program was started, before the folder changes.
    // The device keeps its own name (a by-id link stays a link), only made absolute.
    if (QFileInfo(options.device).isRelative())
        options.device = QDir::current().absoluteFilePath(options.device);
    const QString output = QFileInfo(options.output).absoluteFilePath();
    const QString problem = deviceProblem(options.device);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "rv7350-snapshot: %s\n", problem.toLocal8Bit().constData());
        return cmdline::kUsageStatus;
    }
    const QString programDir = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath();
    QString error;
    if (!prepareFolder(options, programDir, error)) {
        std::fprintf(stderr, "rv7350-snapshot: %s\n", error.toLocal8Bit().constData());
        return kExitFailed;
    }

    int status = kExitOk;
    int reports = 0;
    QString reason; // of a failed open
    runApplication(argc, argv, [&](MainWindow& window) {
        RaderCommunicate& link = RaderCommunicate::instance();
        QObject::connect(&link, &RaderCommunicate::signal_TargetResp, &window,
                         [&reports] { ++reports; });
        // The device was named on the command line: chosen in this process, so selected
        // even where a start would not preselect it (a bare pseudo-terminal number).
        window.keepChosenPort(options.device);
        auto* open = window.findChild<QAbstractButton*>(QStringLiteral("btn_comm_open"));
        // The window preselects a stored port only when it judges it usable, and would
        // otherwise show the first listed one: the device is typed in, as a user would, so
        // that the click opens it or fails, never another port.
        auto* portBox = window.findChild<QComboBox*>(QStringLiteral("cbx_comm_name"));
        if (portBox && portBox->currentText() != options.device && portBox->isEditable())
            portBox->setEditText(options.device);
        if (!portBox || portBox->currentText() != options.device) {
            error = QStringLiteral("the window's port box does not take %1").arg(options.device);
            status = kExitFailed;
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            return;
        }
        // A failed open tells why in a message box, which nobody is here to close: take its
        // text and close it, so that the click returns.
        QTimer::singleShot(0, &window, [&reason] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                reason = box->text();
                box->close();
            }
        });
        if (open)
            open->click();
        if (!open || !link.isPortOpen()) {
            error = QStringLiteral("the window did not open %1").arg(options.device);
            if (!reason.isEmpty())
                error += QStringLiteral(": ") + reason;
            status = kExitFailed;
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            return;
        }
        QTimer::singleShot(static_cast<int>(options.seconds * kMsPerSecond), &window,
                           [&window, &output, &error, &status] {
                               if (!window.grab().save(output, "PNG")) {
                                   error = QStringLiteral("cannot write %1").arg(output);
                                   status = kExitFailed;
                               }
                               // Also ends a message box's loop, should one be open.
                               QCoreApplication::exit(0);
                           });
    });

    if (status == kExitOk && terminationSignal() != 0) {
        error = QStringLiteral("signal %1 ended the window before the picture")
                    .arg(terminationSignal());
        status = kExitFailed;
    }
    if (status != kExitOk) {
        tellAfterRun(error);
        return status;
    }
    tellAfterRun(QStringLiteral("%1 target reports arrived").arg(reports));
    std::printf("%s\n", output.toLocal8Bit().constData());
    return kExitOk;
}
