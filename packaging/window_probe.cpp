// Builds the main window in the current folder and prints its title and a few captions,
// one "name=text" line each. Exit status 0 when every one of them is non-empty.

#include "MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    QApplication::processEvents();

    const auto* portLabel = window.findChild<QLabel*>(QStringLiteral("label_comm_name"));
    const auto* openButton = window.findChild<QAbstractButton*>(QStringLiteral("btn_comm_open"));
    const auto* commGroup = window.findChild<QGroupBox*>(QStringLiteral("groupBox_comm_setting"));
    const QList<QPair<const char*, QString>> texts = {
        {"title", window.windowTitle()},
        {"label_comm_name", portLabel ? portLabel->text() : QString()},
        {"btn_comm_open", openButton ? openButton->text() : QString()},
        {"groupBox_comm_setting", commGroup ? commGroup->title() : QString()},
    };
    bool complete = true;
    for (const auto& entry : texts) {
        std::printf("%s=%s\n", entry.first, entry.second.toUtf8().constData());
        complete = complete && !entry.second.isEmpty();
    }
    return complete ? 0 : 1;
}
