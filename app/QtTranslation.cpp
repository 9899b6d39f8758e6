#include "QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

/// The translation table reads the English file for this index and the Chinese one for
/// any other, so Qt's texts follow the same rule.
constexpr int kEnglishIndex = 1;
const char* const kQtCatalogue = "qtbase";

QTranslator& qtTranslator()
{
    // Lives to process exit: every restart's application object reinstalls it.
    static QTranslator translator;
    return translator;
}

QString translationsPath()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#else
    return QLibraryInfo::location(QLibraryInfo::TranslationsPath);
#endif
}

} // namespace

void useQtTranslation(int languageIndex)
{
    QTranslator& translator = qtTranslator();
    QCoreApplication::removeTranslator(&translator);
    if (languageIndex == kEnglishIndex)
        return;
    if (translator.load(QLocale(QLocale::Chinese, QLocale::China),
                        QString::fromLatin1(kQtCatalogue), QStringLiteral("_"), translationsPath()))
        QCoreApplication::installTranslator(&translator);
}
