#include <gtest/gtest.h>

#include <QApplication>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef CORVANTILE_TEST_X11
#include <QByteArray>
#include <QDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// scripts/test starts several X servers and lets ctest hand one to each X11
// test ("displays" resource): the test's display arrives as
// CTEST_RESOURCE_GROUP_<n>_DISPLAYS="id:<number>,slots:1".
QByteArray displayFromCtest() {
    const int groups = qEnvironmentVariableIntValue("CTEST_RESOURCE_GROUP_COUNT");
    for (int i = 0; i < groups; ++i) {
        const QByteArray prefix = "CTEST_RESOURCE_GROUP_" + QByteArray::number(i);
        if (qgetenv(prefix.constData()) != "displays") continue;
        const QByteArray value = qgetenv((prefix + "_DISPLAYS").constData());
        for (const QByteArray& field : value.split(',')) {
            if (field.startsWith("id:")) return ":" + field.mid(3);
        }
    }
    return {};
}

// A test owns its display's clipboard, keyboard and focus while it runs. ctest
// hands out displays so that no two tests share one; a run without that (a
// plain ctest, a test binary started by hand) is kept to one test per display
// by this lock, held until the process ends.
void holdDisplayForThisProcess() {
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) return;
    const QString path = QDir::tempPath() + QStringLiteral("/corvantile-x11-test-%1-%2.lock")
                                                .arg(::getuid())
                                                .arg(QString::fromLatin1(display).remove(':'));
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

bool onlyListsTests(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    }
    return false;
}

}  // namespace
#endif

// One QApplication for every test of the binary. Tests of the X11 binary talk
// to a real X server (scripts/test starts them); all others use the offscreen
// platform so they run anywhere, in parallel.
int main(int argc, char** argv) {
#ifdef CORVANTILE_TEST_X11
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (const QByteArray display = displayFromCtest(); !display.isEmpty()) {
        qputenv("DISPLAY", display);
    }
    if (!onlyListsTests(argc, argv)) holdDisplayForThisProcess();
#else
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
