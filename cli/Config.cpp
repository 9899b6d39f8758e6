#include "Config.h"

#include "ModuleFacts.h"
#include "TranslationTable.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace companion {

namespace {

const QString kConfigFile = QStringLiteral("ZPR_conf.ini");
const QString kPortKey = QStringLiteral("comm/port");
const QString kBaudKey = QStringLiteral("comm/baudrate");
const QString kLanguageKey = QStringLiteral("language/index");
const QString kFolderName = QStringLiteral("rv7350-tool");
constexpr int kAreaTypeTextIds[] = {0x03, 0x04};

} // namespace

QString workingFolder()
{
    if (QFileInfo::exists(kConfigFile))
        return QDir::currentPath();
    const QString home = qEnvironmentVariable("RV7350_HOME");
    if (!home.isEmpty())
        return QDir(home).absolutePath();
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // The launcher ignores a relative or empty XDG_DATA_HOME, as the base directory rules
    // ask.
    if (dataHome.startsWith(QLatin1Char('/')))
        return QDir(dataHome).filePath(kFolderName);
    const QString userHome = qEnvironmentVariable("HOME", QDir::homePath());
    return QDir(userHome).filePath(QStringLiteral(".local/share/") + kFolderName);
}

Configuration readConfiguration(const QString& folder)
{
    Configuration c;
    c.folder = folder;
    c.baud = facts::kDefaultBaud;
    const QString file = QDir(folder).filePath(kConfigFile);
    if (!QFileInfo::exists(file))
        return c;
    QSettings settings(file, QSettings::IniFormat);
    c.port = settings.value(kPortKey).toString().trimmed();
    if (settings.contains(kBaudKey)) {
        bool ok = false;
        const int baud = settings.value(kBaudKey).toString().toInt(&ok, 10);
        c.baud = ok && facts::isBaudRate(baud) ? baud : facts::kBaudRates.front();
    }
    c.languageIndex = settings.value(kLanguageKey, 0).toInt();
    return c;
}

QStringList areaTypeNames(const QString& folder, int languageIndex)
{
    TranslationTable table;
    QStringList names;
    inFolder(folder, [&] { table.load(languageIndex); });
    for (int id : kAreaTypeTextIds)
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
