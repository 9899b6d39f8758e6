#pragma once

namespace companion {

/// The configured rate (comm/baudrate of ./ZPR_conf.ini) or `fallback`.
int configuredBaud(int fallback);

} // namespace companion
