// Language switching: the choice is stored and the window rebuilt in the new language.

#include "MainWindow.h"
#include "MainWindowShared.h"
#include "TextIds.h"

#include <QAction>
#include <QMessageBox>
#include <QSettings>

void MainWindow::on_cbx_language_currentIndexChanged(int index)
{
    // Null while the window fills the combo box during its construction.
    if (!m_rebootAction)
        return;
    const auto answer = QMessageBox::information(this, mainwindow::text(textid::MessageTitle),
                                                 mainwindow::text(textid::LanguageQuestion),
                                                 QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    config::setLanguageIndex(*m_settings, index);
    m_rebootAction->activate(QAction::Trigger);
}
