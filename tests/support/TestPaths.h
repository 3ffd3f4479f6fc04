#pragma once

#include <QString>

// Where the build put what the tests start or write. The folders are known
// only to TestPaths.cpp, so no other test object holds a path of this
// checkout and a clone in another folder compiles them from the cache.
namespace corvantile::test::paths {

QString artefactsDir();      // screenshots and other files for a reviewer
QString devServerProgram();  // the local account server
QString x11PeerProgram();    // the "other application" of the X11 tests
QString x11FieldProgram();   // the other application with a text field
QString program();           // the built program
QString sourceDir();         // the checkout
QString buildDir();          // the build folder

}  // namespace corvantile::test::paths
