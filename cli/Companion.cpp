#include "Companion.h"

#include "CommandContext.h"
#include "CommandTable.h"
#include "Config.h"
#include "ExitStatus.h"
#include "FileLogger.h"
#include "Help.h"
#include "ModuleFacts.h"
#include "Output.h"
#include "QuitSignals.h"

#include <QCoreApplication>
#include <QDir>

#include <cstring>

using namespace companion;
using namespace exitstatus;

namespace {

int usageError(const QString& message, const QString& sub)
{
    say(message);
    say(QStringLiteral("try 'rv7350 %1--help'")
            .arg(sub.isEmpty() ? QString() : sub + QLatin1Char(' ')));
    return kUsage;
}

/// The standard option (help or version) asked for before any "--", or empty. Asked for
/// anywhere, it wins over the rest of the line, as it did before short options existed.
QString standardOptionIn(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        for (const cmdline::OptionDef& option : standardOptions())
            if (argument == QLatin1String("--") + option.name ||
                argument == QStringLiteral("-%1").arg(option.shortName))
                return option.name;
    }
    return QString();
}

/// Runs `sub` to its end. A termination signal ends every wait and loop at once (an ended
/// application leaves each event loop and starts none), so the subcommand returns through
/// its ordinary path, which closes the port; the status then tells the signal.
int runToTheEnd(const Subcommand& sub, Context& c)
{
    int quitSignal = 0;
    quitsignals::Watcher watcher;
    QObject::connect(&watcher, &quitsignals::Watcher::received, [&quitSignal](int signal) {
        if (quitSignal == 0)
            quitSignal = signal;
        stopOutput();
        QCoreApplication::exit(quitsignals::exitStatus(signal));
    });
    const int status = sub.run(c);
    if (quitSignal == 0)
        quitSignal = quitsignals::takePending();
    if (quitSignal != 0)
        return quitsignals::exitStatus(quitSignal);
    // A reader that stopped reading (| head) took all it wanted: a quiet, successful end.
    if (outputClosed())
        return kOk;
    // A result that did not reach its file is no success.
    if (outputError() != 0) {
        say(QStringLiteral("cannot write standard output: %1")
                .arg(QString::fromLocal8Bit(std::strerror(outputError()))));
        return kFileFailed;
    }
    return status;
}

/// Points the process-wide logger at the log tree of the working folder.
void logInto(const QString& folder)
{
    if (QDir().mkpath(folder) && inFolder(folder, [] { FileLogger::instance(); }))
        return;
    say(QStringLiteral("cannot use %1 for the log; it goes under %2")
            .arg(folder, QDir::currentPath()));
}

} // namespace

QString versionText()
{
    return QStringLiteral("rv7350 %1\n").arg(QCoreApplication::applicationVersion());
}

int runCli(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return usageError(QStringLiteral("a subcommand is needed"), QString());
    const QString first = arguments.first();
    const QString asked = standardOptionIn({first});
    if (asked == QLatin1String("help") || first == QLatin1String("help")) {
        out(mainHelp());
        return kOk;
    }
    if (asked == QLatin1String("version")) {
        out(versionText());
        return kOk;
    }
    const Subcommand* sub = nullptr;
    for (const Subcommand& candidate : subcommands())
        if (candidate.name == first)
            sub = &candidate;
    if (!sub)
        return usageError(QStringLiteral("unknown subcommand '%1'").arg(first), QString());

    const QStringList rest = arguments.mid(1);
    const QString askedOfSub = standardOptionIn(rest);
    if (askedOfSub == QLatin1String("help")) {
        out(subHelp(*sub));
        return kOk;
    }
    if (askedOfSub == QLatin1String("version")) {
        out(versionText());
        return kOk;
    }
    for (const QString& argument : rest) {
        if (argument == QLatin1String("--"))
            break;
        for (const RefusedOption& refused : refusedOptions()) {
            if (refused.subcommand != sub->name)
                continue;
            const QString option = QLatin1String("--") + refused.name;
            if (argument == option || argument.startsWith(option + QLatin1Char('=')))
                return usageError(QStringLiteral("%1 is refused: %2").arg(option, refused.reason),
                                  sub->name);
        }
    }
    Context c;
    QString error;
    if (!cmdline::parse(sub->options, rest, cmdline::Positionals::Allowed, c.args, error))
        return usageError(error, sub->name);
    c.config = readConfiguration(workingFolder());
    // The port the window opened last stands in for a PORT left out.
    if (sub->usesPort && c.args.positionals.size() < sub->minArgs && !c.config.port.isEmpty())
        c.args.positionals.prepend(c.config.port);
    const int given = c.args.positionals.size();
    if (given < sub->minArgs || (sub->maxArgs >= 0 && given > sub->maxArgs))
        return usageError(QStringLiteral("usage: rv7350 %1").arg(sub->synopsis), sub->name);

    c.baud = c.config.baud;
    if (c.args.has(QStringLiteral("baud"))) {
        qint64 baud = 0;
        if (!toInt(c.args.value(QStringLiteral("baud")), 1, 0xFFFFFF, baud) ||
            !facts::isBaudRate(static_cast<int>(baud)))
            return usageError(
                QStringLiteral("--baud must be a rate the module offers: %1").arg(rateList()),
                sub->name);
        c.baud = static_cast<int>(baud);
    }
    if (c.args.has(QStringLiteral("wait"))) {
        qint64 wait = 0;
        if (!toInt(c.args.value(QStringLiteral("wait")), 1, 600000, wait))
            return usageError(QStringLiteral("--wait must be 1 to 600000 ms"), sub->name);
        c.waitMs = static_cast<int>(wait);
    }
    c.log.file = c.args.has(QStringLiteral("log"));
    c.log.verbose = c.args.has(QStringLiteral("verbose"));
    if (c.log.file)
        logInto(c.config.folder);
    return runToTheEnd(*sub, c);
}
