#pragma once

// The exit status of every program here for a command line it cannot take, as scripts expect
// of a command-line tool: the companion, the simulator and the helper programs agree on it.

namespace cmdline {

/// A bad command line: an unknown option, a missing or malformed value, a word out of place.
constexpr int kUsageStatus = 2;

} // namespace cmdline
