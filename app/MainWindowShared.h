#pragma once

// Internal to the main window's source files: what more than one of them needs.

#include "TranslationTable.h"

#include <QString>

namespace mainwindow {

/// Configuration keys read at start and written by more than one panel's code.
inline const QString kLanguageIndexKey = QStringLiteral("language/index");
inline const QString kCommPortKey = QStringLiteral("comm/port");
inline const QString kCommBaudrateKey = QStringLiteral("comm/baudrate");

/// The text `id` of the loaded translation table.
inline QString text(int id)
{
    return TranslationTable::instance().text(id);
}

} // namespace mainwindow
