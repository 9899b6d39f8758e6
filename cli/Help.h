#pragma once

#include <QString>

namespace companion {

struct Subcommand;

/// The text of 'rv7350 --help'.
QString mainHelp();

/// The text of 'rv7350 SUBCOMMAND --help'.
QString subHelp(const Subcommand& sub);

} // namespace companion
