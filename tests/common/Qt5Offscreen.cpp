// Qt 6's offscreen platform draws text unlike Qt 5.15's: its screen has 96 dpi where Qt 5's
// had 100, and its default font is 9 pt where Qt 5's was the font database's 12 pt. Each
// GUI test program pins Qt 5's values before its application object exists, so that the
// pictures the tests compare are the same on both.

#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0) && defined(QT_GUI_LIB)

#include <QByteArray>
#include <QFont>
#include <QGuiApplication>

namespace {

void renderOffscreenAsQt5()
{
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen")
        return;
    // Without scaling disabled, Qt 6 turns a DPI override into a scale factor.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qputenv("QT_FONT_DPI", "100");
    QFont font;
    font.setPointSize(12);
    QGuiApplication::setFont(font);
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(renderOffscreenAsQt5)

#endif
