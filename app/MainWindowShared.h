#pragma once

// Internal to the main window's source files: what more than one of them needs.

#include "Configuration.h"
#include "TranslationTable.h"

#include <QString>

namespace mainwindow {

/// The text `id` of the loaded translation table.
inline QString text(int id)
{
    return TranslationTable::instance().text(id);
}

} // namespace mainwindow
