// The subcommand that reads and sets the window's stored values: config.

#include "Subcommands.h"

#include "CommandContext.h"
#include "Configuration.h"
#include "ExitStatus.h"
#include "Output.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace companion {

using namespace exitstatus;

namespace {

constexpr int kKeyColumn = 18;
constexpr int kStoredColumn = 16;

/// The file that `c` names, or the one of the companion's folder; empty when an option
/// names none.
QString fileOf(const Context& c)
{
    if (c.args.has(QStringLiteral("file")))
        return c.args.value(QStringLiteral("file"));
    if (c.args.has(QStringLiteral("folder"))) {
        const QString folder = c.args.value(QStringLiteral("folder"));
        return folder.isEmpty() ? QString() : config::fileIn(folder);
    }
    return config::fileIn(config::companionFolder());
}

QString keyList()
{
    QStringList paths;
    for (const config::Key& key : config::kAllKeys)
        paths << key.path();
    return paths.join(QLatin1Char(' '));
}

QString table(const QSettings& settings, const QString& path)
{
    const QFileInfo file(path);
    QString text = QStringLiteral("file: %1%2\n")
                       .arg(file.absoluteFilePath(),
                            file.exists() ? QString()
                                          : QStringLiteral(" (not there yet: every value is "
                                                           "its default)"));
    const QString row = QStringLiteral("%1 %2 %3\n");
    text += row.arg(QStringLiteral("KEY"), -kKeyColumn)
                .arg(QStringLiteral("STORED"), -kStoredColumn)
                .arg(QStringLiteral("EFFECTIVE"));
    for (const config::Key& key : config::kAllKeys) {
        const QString effective = config::effectiveText(settings, key);
        text += row.arg(key.path(), -kKeyColumn)
                    .arg(config::storedText(settings, key).value_or(QStringLiteral("(not stored)")),
                         -kStoredColumn)
                    .arg(effective.isEmpty() ? QStringLiteral("(none)") : effective);
    }
    return text;
}

} // namespace

int runConfig(Context& c)
{
    if (c.args.has(QStringLiteral("file")) && c.args.has(QStringLiteral("folder"))) {
        say(QStringLiteral("--file and --folder both name the file: give one of them"));
        return kUsage;
    }
    const QString path = fileOf(c);
    if (path.isEmpty()) {
        say(QStringLiteral("--file and --folder need a path"));
        return kUsage;
    }
    const QStringList& words = c.args.positionals;
    std::optional<config::Key> key;
    if (!words.isEmpty()) {
        key = config::keyAt(words.first());
        if (!key) {
            say(QStringLiteral("unknown key '%1'; the keys are: %2").arg(words.first(), keyList()));
            return kUsage;
        }
    }
    std::optional<QString> value;
    if (words.size() == 2) {
        QString why;
        value = config::checkedText(*key, words.at(1), why);
        if (!value) {
            say(why);
            return kUsage;
        }
    }

    const QFileInfo file(path);
    if (file.exists() && (!file.isFile() || !file.isReadable())) {
        say(QStringLiteral("cannot read %1: it is no readable file").arg(path));
        return kFileFailed;
    }
    if (value) {
        QString error;
        if (config::storeInFile(path, *key, *value, error))
            return kOk;
        say(error);
        return kFileFailed;
    }
    const QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        say(QStringLiteral("cannot read %1").arg(path));
        return kFileFailed;
    }
    out(key ? config::effectiveText(settings, *key) + QLatin1Char('\n') : table(settings, path));
    return kOk;
}

} // namespace companion
