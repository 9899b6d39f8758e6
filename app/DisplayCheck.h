#pragma once

#include <string>

/// Why the window would have nowhere to show itself, or an empty text when it has.
///
/// A platform chosen with QT_QPA_PLATFORM or a -platform argument that needs no display
/// server (offscreen, vnc, ...) is taken as it is. For xcb and wayland, and when no platform
/// is chosen, a display must be named (DISPLAY or a -display argument, or WAYLAND_DISPLAY,
/// non-empty) and its
/// server must accept a connection: without one Qt would abort. Only a connection is tried
/// (no X or Wayland handshake, no library, no child process); a display over TCP gets a
/// bounded wait.
std::string displayProblem(int argc, char** argv);

/// The line for standard error that tells `problem` and how to go on without a display,
/// naming only programs that the package installs (and Debian's xvfb-run).
std::string noDisplayHint(const std::string& problem);

/// Whether an X server answers for the display name `display` ("[host]:n[.screen]"): a local
/// one at `socketFolder`/X<n> (its abstract-namespace twin too), a remote one at TCP port
/// 6000 + n. Otherwise `why` says what was tried.
bool xServerAnswers(const std::string& display, const std::string& socketFolder, std::string& why);

/// Whether a Wayland compositor answers at the socket `name`, taken relative to
/// `runtimeDir` unless it is an absolute path. Otherwise `why` says what was tried.
bool waylandAnswers(const std::string& name, const std::string& runtimeDir, std::string& why);
