#include "Help.h"

#include "CommandTable.h"

#include <QStringList>

namespace companion {

namespace {

QString statusText()
{
    return QStringLiteral("Exit status:\n"
                          "  0  done (doctor: a module answered)\n"
                          "  1  the module refused (answered with a failure result)\n"
                          "  2  bad command line\n"
                          "  3  the port cannot be opened, or it was lost\n"
                          "  4  no answer from the module within the wait\n"
                          "  5  the module took the new baud rate but does not answer at it\n"
                          "  6  a file cannot be read or written\n");
}

/// `text` broken at blanks into lines of at most `width` characters, each after `indent`
/// blanks but the first.
QString wrapped(const QString& text, int indent, int width)
{
    QString result;
    int column = indent;
    bool first = true;
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        if (!first && column + 1 + word.size() > width) {
            result += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            column = indent;
        } else if (!first) {
            result += QLatin1Char(' ');
            ++column;
        }
        result += word;
        column += word.size();
        first = false;
    }
    return result;
}

constexpr int kHelpWidth = 88;
constexpr int kOptionColumn = 23;

QString optionText(const QList<Option>& options)
{
    QString text = QStringLiteral("Options:\n");
    QList<Option> all = options;
    all << Option{QStringLiteral("help"), QString(), QStringLiteral("show this text and exit")}
        << Option{QStringLiteral("version"), QString(),
                  QStringLiteral("show the version and exit")};
    for (const Option& option : all) {
        QString left = QStringLiteral("  --") + option.name;
        if (!option.value.isEmpty())
            left += QLatin1Char(' ') + option.value;
        text += left.leftJustified(kOptionColumn - 1) + QLatin1Char(' ') +
                wrapped(option.help, kOptionColumn, kHelpWidth) + QLatin1Char('\n');
    }
    return text;
}

} // namespace

QString mainHelp()
{
    QString text = QStringLiteral("Usage: rv7350 SUBCOMMAND [ARGUMENTS] [OPTIONS]\n"
                                  "The RV7350 radar module from the command line.\n\n"
                                  "Subcommands:\n");
    for (const Subcommand& sub : subcommands())
        text += QStringLiteral("  %1\n").arg(sub.synopsis);
    text += QStringLiteral("\nPORT is a device path (/dev/ttyUSB0, a /dev/serial/by-id name, a "
                           "symlink) or a name such as ttyUSB0.\n"
                           "Results go to standard output, messages to standard error.\n"
                           "'rv7350 SUBCOMMAND --help' describes one subcommand.\n\n");
    return text + statusText();
}

QString subHelp(const Subcommand& sub)
{
    return QStringLiteral("Usage: rv7350 %1\n%2\n\n")
               .arg(sub.synopsis, wrapped(sub.summary, 0, kHelpWidth)) +
           optionText(sub.options) + QLatin1Char('\n') + statusText();
}

} // namespace companion
