#pragma once

#include <functional>

class MainWindow;

/// Called once per pass of the restart loop, right after the new window is shown.
using WindowShownHook = std::function<void(MainWindow&)>;

/// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread. Threads started afterwards
/// inherit the mask, so none of them takes these signals by their default action (which
/// would end the process with log lines still queued); `runApplication` receives them on
/// the GUI thread instead. Call it first thing in main, before any thread exists. A signal
/// that the process inherited as ignored (as under nohup) stays ignored. Idempotent.
void blockTerminationSignals();

/// Runs the application and its main window until the window's event loop ends
/// with a code other than MainWindow::rebootExitCode; each pass builds a fresh
/// QApplication and MainWindow, whose port box keeps the port chosen in the window before
/// it. SIGTERM, SIGINT and SIGHUP close the window as the user
/// does and end the loop (no rebuild); the window's destruction closes the port and the
/// logger writes every queued line at exit. Calls `blockTerminationSignals` itself, which
/// is enough for callers that have started no thread before. Always returns 0.
int runApplication(int argc, char** argv, const WindowShownHook& onShown = {});

/// The number of the termination signal that ended the last `runApplication`, 0 when it
/// ended otherwise.
int terminationSignal();
