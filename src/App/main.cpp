#include "Services/OwnApplication.h"
#include "Views/CorvantileAppIcon.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    // The icons live in a static library; its resources must be registered.
    Q_INIT_RESOURCE(resources);
    QApplication app(argc, argv);
    // Also the class of our windows' WM_CLASS, which our own cards name as
    // their source.
    QApplication::setApplicationName(corvantile::OwnApplication::applicationName());
    QApplication::setOrganizationName(QStringLiteral("Corvantile"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(corvantile::CorvantileAppIcon::appIcon());

    QSystemTrayIcon tray(corvantile::CorvantileAppIcon::trayIcon());
    tray.setToolTip(QStringLiteral("Corvantile"));
    QMenu menu;
    menu.addAction(QStringLiteral("退出 Corvantile"), &app, &QApplication::quit);
    tray.setContextMenu(&menu);
    tray.show();

    return app.exec();
}
