#include "App/Program.h"
#include "Services/OwnApplication.h"

#include <QApplication>

int main(int argc, char** argv) {
    // The icons live in a static library; its resources must be registered.
    Q_INIT_RESOURCE(resources);
    QApplication app(argc, argv);
    // Also the class of our windows' WM_CLASS, which our own cards name as
    // their source.
    QApplication::setApplicationName(corvantile::OwnApplication::applicationName());
    QApplication::setOrganizationName(QStringLiteral("Corvantile"));
    return corvantile::runProgram();
}
