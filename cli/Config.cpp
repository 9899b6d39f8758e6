#include "Config.h"

#include <QFileInfo>
#include <QSettings>
#include <QString>

namespace companion {

namespace {

const QString kConfigFile = QStringLiteral("ZPR_conf.ini");
const QString kConfigBaudKey = QStringLiteral("comm/baudrate");

} // namespace

int configuredBaud(int fallback)
{
    if (!QFileInfo::exists(kConfigFile))
        return fallback;
    QSettings settings(kConfigFile, QSettings::IniFormat);
    bool ok = false;
    const int baud = settings.value(kConfigBaudKey).toString().toInt(&ok, 10);
    return ok && baud > 0 ? baud : fallback;
}

} // namespace companion
