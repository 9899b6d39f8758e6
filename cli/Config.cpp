#include "Config.h"

#include "Configuration.h"
#include "TextIds.h"
#include "TranslationTable.h"

#include <QDir>
#include <QSettings>

namespace companion {

QString workingFolder()
{
    return config::companionFolder();
}

Configuration readConfiguration(const QString& folder)
{
    Configuration c;
    c.folder = folder;
    // No file reads as one without keys: every value its default.
    const QSettings settings(config::fileIn(folder), QSettings::IniFormat);
    c.port = config::port(settings).trimmed();
    c.baud = config::baudRate(settings);
    c.languageIndex = config::languageIndex(settings);
    return c;
}

QStringList areaTypeNames(const QString& folder, int languageIndex)
{
    TranslationTable table;
    QStringList names;
    inFolder(folder, [&] { table.load(languageIndex); });
    for (int id : textid::AreaTypeNames)
        names << table.text(id).trimmed();
    return names;
}

bool inFolder(const QString& folder, const std::function<void()>& work)
{
    const QString before = QDir::currentPath();
    if (!QDir::setCurrent(folder))
        return false;
    work();
    QDir::setCurrent(before);
    return true;
}

} // namespace companion
