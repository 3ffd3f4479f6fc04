/*
 * Turns the preprocessor macros the build supplies into QStrings, one function per path;
 * QStringLiteral builds each string at compile time, so a call allocates no new character data.
 */
#include "support/TestPaths.h"

namespace corvantile::test::paths {

QString artefactsDir() {
    return QStringLiteral(CORVANTILE_ARTEFACTS_DIR);
}

QString devServerProgram() {
    return QStringLiteral(CORVANTILE_DEVSERVER_PROGRAM);
}

QString x11PeerProgram() {
    return QStringLiteral(CORVANTILE_X11_PEER_PROGRAM);
}

QString x11FieldProgram() {
    return QStringLiteral(CORVANTILE_X11_FIELD_PROGRAM);
}

QString program() {
    return QStringLiteral(CORVANTILE_PROGRAM);
}

QString sourceDir() {
    return QStringLiteral(CORVANTILE_SOURCE_DIR);
}

QString buildDir() {
    return QStringLiteral(CORVANTILE_BUILD_DIR);
}

}  // namespace corvantile::test::paths
