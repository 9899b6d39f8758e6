#include "Help.h"

#include "CommandTable.h"
#include "Configuration.h"
#include "ExitStatus.h"

#include <QStringList>

#include <algorithm>

namespace companion {

namespace {

constexpr int kHelpWidth = 88;
constexpr int kOptionColumn = 23;

QString optionLines(const QList<cmdline::OptionDef>& options)
{
    QString text;
    for (const cmdline::OptionDef& option : options)
        text += cmdline::optionLine(cmdline::optionLeft(option), option.help, kOptionColumn,
                                    kHelpWidth);
    return text;
}

/// The lines of `statuses` from the one table, numbers aligned on the right; status 0 as
/// `done` says when given.
QString statusText(const QList<int>& statuses, const QString& done = QString())
{
    if (statuses.isEmpty())
        return QString();
    const int width = QString::number(*std::max_element(statuses.cbegin(), statuses.cend())).size();
    QString text = QStringLiteral("Exit status:\n");
    for (const exitstatus::Description& d : exitstatus::kDescriptions) {
        if (!statuses.contains(d.status))
            continue;
        const QString meaning =
            d.status == exitstatus::kOk && !done.isEmpty() ? done : QString::fromUtf8(d.text);
        text += QStringLiteral("  %1  %2\n").arg(d.status, width).arg(meaning);
    }
    return text;
}

QList<int> allStatuses()
{
    QList<int> statuses;
    for (const exitstatus::Description& d : exitstatus::kDescriptions)
        statuses << d.status;
    return statuses;
}

} // namespace

QString mainHelp()
{
    QString text = QStringLiteral("Usage: rv7350 SUBCOMMAND [ARGUMENTS] [OPTIONS]\n"
                                  "The RV7350 radar module from the command line.\n\n"
                                  "Subcommands:\n");
    for (const Subcommand& sub : subcommands())
        text += QStringLiteral("  %1\n").arg(sub.synopsis);
    text += QStringLiteral("\nGlobal options:\n") + optionLines(standardOptions());
    text += QStringLiteral("\nOptions of the subcommands that talk to the module:\n") +
            optionLines(modulePortOptions());
    const QStringList paragraphs = {
        QStringLiteral("PORT is a device path (/dev/ttyUSB0, a /dev/serial/by-id name, a "
                       "symlink) or a name such as ttyUSB0. Left out, it is the port the window "
                       "opened last."),
        QStringLiteral("The defaults (port, baud rate, the language of the area-type names) "
                       "come from the window's %1: in the current folder when there is one, "
                       "else in $%2, else in $XDG_DATA_HOME/%3, else in ~/.local/share/%3.")
            .arg(QLatin1String(config::kFileName), QLatin1String(config::kHomeVariable),
                 QLatin1String(config::kDataFolderName)),
        QStringLiteral("Results go to standard output, messages to standard error. A reader "
                       "that stops reading (| head) ends the run quietly with status 0."),
        QStringLiteral("\"--\" ends the options; what follows is taken as arguments."),
        QStringLiteral("'rv7350 SUBCOMMAND --help' describes one subcommand; 'man rv7350' "
                       "describes them all."),
    };
    text += QLatin1Char('\n');
    for (const QString& paragraph : paragraphs)
        text += cmdline::wrapText(paragraph, 0, kHelpWidth) + QLatin1Char('\n');
    text += QLatin1Char('\n');
    return text + statusText(allStatuses());
}

QString subHelp(const Subcommand& sub)
{
    return QStringLiteral("Usage: rv7350 %1\n%2\n\n")
               .arg(sub.synopsis, cmdline::wrapText(sub.summary, 0, kHelpWidth)) +
           QStringLiteral("Options:\n") + optionLines(sub.options + standardOptions()) +
           QLatin1Char('\n') +
           statusText(sub.statuses, sub.name == QLatin1String("doctor")
                                        ? QStringLiteral("a module answered")
                                        : QStringLiteral("done"));
}

} // namespace companion
