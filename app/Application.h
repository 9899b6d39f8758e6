#pragma once

#include <functional>

class MainWindow;

/// Called once per pass of the restart loop, right after the new window is shown.
using WindowShownHook = std::function<void(MainWindow&)>;

/// Runs the application and its main window until the window's event loop ends
/// with a code other than MainWindow::rebootExitCode; each pass builds a fresh
/// QApplication and MainWindow. Always returns 0.
int runApplication(int argc, char** argv, const WindowShownHook& onShown = {});
