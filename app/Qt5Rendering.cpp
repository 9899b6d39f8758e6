#include "Qt5Rendering.h"

#include <QGuiApplication>
#include <QList>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0) && defined(RV_HAVE_XCB)
#include <cstdint>
#include <cstdlib>
#include <xcb/xcb.h>
#endif

namespace {

constexpr double kMmPerInch = 25.4;

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0) && defined(RV_HAVE_XCB)

/// Enough 32-bit words for any resource database.
constexpr std::uint32_t kMaxResourceWords = 1 << 20;

QByteArray rootResources(xcb_connection_t* connection, xcb_window_t root)
{
    const xcb_get_property_cookie_t cookie = xcb_get_property(
        connection, 0, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, kMaxResourceWords);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return QByteArray();
    const QByteArray text(static_cast<const char*>(xcb_get_property_value(reply)),
                          xcb_get_property_value_length(reply));
    std::free(reply);
    return text;
}

/// Hands Qt 6 the DPI that Qt 5's X11 platform would have taken.
void keepQt5X11Dpi()
{
    if (qEnvironmentVariableIsSet("QT_FONT_DPI"))
        return;
    // Only where Qt takes the X11 platform, as Qt 5 did.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() ? qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
                           : !platform.startsWith("xcb"))
        return;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (!xcb_connection_has_error(connection)) {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        if (screens.rem > 0) {
            const xcb_screen_t* screen = screens.data;
            const std::optional<int> dpi =
                qt5OnlyX11Dpi(rootResources(connection, screen->root), screen->height_in_pixels,
                              screen->height_in_millimeters);
            if (dpi)
                qputenv("QT_FONT_DPI", QByteArray::number(*dpi));
        }
    }
    xcb_disconnect(connection);
}

#endif

} // namespace

void keepQt5Rendering()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::Round);
    // Qt 5 scaled by the screen's DPI only when asked to, by either name.
    if (qEnvironmentVariableIntValue("QT_ENABLE_HIGHDPI_SCALING") != 0 ||
        qEnvironmentVariableIntValue("QT_AUTO_SCREEN_SCALE_FACTOR") != 0)
        return;
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
#if defined(RV_HAVE_XCB)
    // With scaling on, Qt 6 would turn this DPI into a scale factor.
    keepQt5X11Dpi();
#endif
#endif
}

std::optional<int> qt5OnlyX11Dpi(const QByteArray& resources, int heightPx, int heightMm)
{
    // As both versions read it: the last line that parses wins.
    const QByteArray key = QByteArrayLiteral("Xft.dpi:\t");
    int forced = 0;
    for (const QByteArray& line : resources.split('\n')) {
        if (!line.startsWith(key))
            continue;
        bool ok = false;
        const int value = line.mid(key.size()).toInt(&ok);
        if (ok)
            forced = value;
    }
    if (forced > 0 || heightPx <= 0 || heightMm <= 0)
        return std::nullopt;
    return qRound(kMmPerInch * heightPx / heightMm);
}
