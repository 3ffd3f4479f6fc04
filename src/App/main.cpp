#include "App/Program.h"
#include "Platform/ProcessMemoryGuard.h"
#include "Services/OwnApplication.h"

#include <QApplication>

int main(int argc, char** argv) {
    // Before anything secret is in memory: no core file and no other
    // process of the user may read it.
    corvantile::protectProcessMemory();
    // The icons live in a static library; its resources must be registered.
    Q_INIT_RESOURCE(resources);
    QApplication app(argc, argv);
    // Also the class of our windows' WM_CLASS, which our own cards name as
    // their source.
    QApplication::setApplicationName(corvantile::OwnApplication::applicationName());
    QApplication::setOrganizationName(QStringLiteral("Corvantile"));
    return corvantile::runProgram();
}
