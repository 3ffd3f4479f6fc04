#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

// One QApplication for every test of the binary. Tests of the X11 binary talk
// to the X server named by DISPLAY (scripts/test starts one); all others use
// the offscreen platform so they run anywhere, in parallel.
int main(int argc, char** argv) {
#ifdef CORVANTILE_TEST_X11
    qputenv("QT_QPA_PLATFORM", "xcb");
#else
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
