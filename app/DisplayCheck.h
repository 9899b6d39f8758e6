#pragma once

/// Whether the window has somewhere to show itself: a platform chosen (QT_QPA_PLATFORM or
/// a -platform argument) or a display (DISPLAY or WAYLAND_DISPLAY, non-empty). Without
/// one Qt would abort; the caller tells the user instead.
bool displayAvailable(int argc, char** argv);

/// One line for standard error that says how to run the window without a display.
const char* noDisplayHint();
