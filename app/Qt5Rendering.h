#pragma once

#include <QByteArray>

#include <optional>

/// Run before the application object exists: on Qt 6 the window is then drawn as Qt 5.15
/// drew it. No high-DPI scaling unless the environment asks for it (then with rounded
/// factors), and on X11 without Xft.dpi the logical DPI of the screen's physical size, not
/// 96. On Qt 5 it does nothing.
void keepQt5Rendering();

/// The logical DPI Qt 5 took for an X screen of `heightPx` pixels and `heightMm` millimetres
/// whose resource database (the root window's RESOURCE_MANAGER) is `resources`, where Qt 6
/// takes 96 instead. Empty when both take the same: Xft.dpi is set, or the size is unknown.
std::optional<int> qt5OnlyX11Dpi(const QByteArray& resources, int heightPx, int heightMm);
