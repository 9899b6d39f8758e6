// The pictures the tests compare are drawn in one named font, and on Qt 6 as Qt 5.15's
// offscreen platform draws them. Qt 5 takes fontconfig's default family. On Qt 6 an
// application font set before the application object exists has no family at all, and the
// font database then takes the first family it holds, which depends on the fonts installed
// (C059 where the URW fonts are). Qt 6's offscreen screen also has 96 dpi where Qt 5's had
// 100, and its default font is 9 pt where Qt 5's was the font database's 12 pt. Each GUI
// test program pins these before its application object exists.

#include <QtGlobal>

#if defined(QT_GUI_LIB)

#include <QByteArray>
#include <QFont>
#include <QGuiApplication>
#include <QString>

namespace {

void renderOffscreenAsQt5()
{
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen")
        return;
    // Installed with the tests' dependencies, and the family Qt 5 takes on Debian.
    QFont font(QStringLiteral("DejaVu Sans"));
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Without scaling disabled, Qt 6 turns a DPI override into a scale factor.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qputenv("QT_FONT_DPI", "100");
#endif
    font.setPointSize(12);
    QGuiApplication::setFont(font);
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(renderOffscreenAsQt5)

#endif
