// Language switching: the choice is stored and the window rebuilt in the new language.

#include "MainWindow.h"

#include "TranslationTable.h"

#include <QAction>
#include <QMessageBox>
#include <QSettings>

namespace {

constexpr int kTextTitle = 0x1F;
constexpr int kTextLanguageQuestion = 0x20;

const QString kLanguageGroup = QStringLiteral("language");
const QString kKeyIndex = QStringLiteral("index");

} // namespace

void MainWindow::on_cbx_language_currentIndexChanged(int index)
{
    // Null while the window fills the combo box during its construction.
    if (!m_rebootAction)
        return;
    TranslationTable& texts = TranslationTable::instance();
    const auto answer =
        QMessageBox::information(this, texts.text(kTextTitle), texts.text(kTextLanguageQuestion),
                                 QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    m_settings->beginGroup(kLanguageGroup);
    m_settings->setValue(kKeyIndex, index);
    m_settings->endGroup();
    m_rebootAction->activate(QAction::Trigger);
}
