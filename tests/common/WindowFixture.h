#pragma once

// What the tests of the main window share: a private working folder the window can start
// in, its texts and corner fields, the capture overlay it shows and the file log it writes.
// Header-only.

#include "CaptureScreen.h"
#include "FileLogger.h"
#include "TranslationTable.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

/// A private working folder holding the two translation files and, when `ini` is not empty,
/// that text as the configuration file. It is the current folder for its lifetime; the
/// previous one comes back at destruction.
class WorkDir
{
public:
    /// `translationsFrom` is the folder the translation files are copied from; empty means
    /// the folder of the test binary, which needs an application object.
    explicit WorkDir(const QByteArray& ini = {}, const QString& translationsFrom = {})
        : m_previous(QDir::currentPath())
    {
        const QString from =
            translationsFrom.isEmpty() ? QCoreApplication::applicationDirPath() : translationsFrom;
        m_valid = m_dir.isValid();
        for (const char* name : TranslationFiles)
            m_valid = m_valid && QFile::copy(from + QLatin1Char('/') + QLatin1String(name),
                                             filePath(QLatin1String(name)));
        if (m_valid && !ini.isEmpty()) {
            QFile file(configPath());
            m_valid = file.open(QIODevice::WriteOnly) && file.write(ini) == ini.size();
        }
        if (m_valid)
            QDir::setCurrent(m_dir.path());
    }
    ~WorkDir() { QDir::setCurrent(m_previous); }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    /// The folder exists, holds the translation files and is current.
    bool isValid() const { return m_valid; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    /// The configuration file the window reads and writes.
    QString configPath() const { return filePath(QStringLiteral("ZPR_conf.ini")); }

    /// A value the window has written to the configuration file. Read from a copy: a
    /// QSettings on the window's own file would share the process's unsynced cache.
    QString stored(const QString& key) const
    {
        const QString copy = filePath(QStringLiteral("stored-copy.ini"));
        QFile::remove(copy);
        QFile::copy(configPath(), copy);
        return QSettings(copy, QSettings::IniFormat).value(key).toString();
    }

private:
    static constexpr const char* TranslationFiles[] = {"ZPR_translate_cn.txt",
                                                       "ZPR_translate_en.txt"};

    QTemporaryDir m_dir;
    QString m_previous;
    bool m_valid = false;
};

/// The text `id` of the loaded translation table.
inline QString text(int id)
{
    return TranslationTable::instance().text(id);
}

/// The four corner fields of `window`'s area panel: first x, first y, second x, second y.
inline QStringList cornerTexts(const QWidget& window)
{
    QStringList texts;
    for (const char* name : {"lineEdit_left_top_x", "lineEdit_left_top_y",
                             "lineEdit_right_bottom_x", "lineEdit_right_bottom_y"})
        texts << window.findChild<QLineEdit*>(QLatin1String(name))->text();
    return texts;
}

/// The capture overlay among the top-level widgets, shown or not; null when none exists.
inline CaptureScreen* captureOverlay()
{
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget* top : tops)
        if (auto* capture = qobject_cast<CaptureScreen*>(top))
            return capture;
    return nullptr;
}

/// The capture overlay when it is shown, else null.
inline CaptureScreen* visibleOverlay()
{
    CaptureScreen* capture = captureOverlay();
    return capture && capture->isVisible() ? capture : nullptr;
}

/// Drags with the left button from `from` over the midpoint to `to` on `target`. The events
/// go straight to it: the overlay lies over the plot at the same place on the screen.
inline void dragOn(QWidget* target, const QPoint& from, const QPoint& to)
{
    const auto send = [target](QEvent::Type type, const QPoint& p, Qt::MouseButtons buttons) {
        QMouseEvent event(type, p, target->mapToGlobal(p), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

/// The texts of all file-log lines written so far, without their time stamps.
inline QStringList logTexts()
{
    FileLogger& logger = FileLogger::instance();
    logger.flush();
    QStringList texts;
    QDirIterator files(QString::fromStdString(logger.rootDir()) + "/log", {"logfile_*.txt"},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& line : lines) {
            const int stampEnd = line.indexOf("] ");
            if (line.startsWith('[') && stampEnd > 0)
                texts << QString::fromUtf8(line.mid(stampEnd + 2));
        }
    }
    return texts;
}
