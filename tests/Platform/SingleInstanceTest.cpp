/*
 * Checks that the first process to take the per-user lock in a runtime folder becomes the primary
 * instance and listens on a local socket. Later starts with the same folder are told they are
 * secondary and can only ask the primary, over that socket, to show itself. The tests call
 * acquire() first, then requestShow() or write to the socket directly, and count the primary's
 * showRequested signal while the main thread runs its event loop. They also check folder and file
 * modes, waiting for a lock that is still held, refusal of a linked folder, and the fallback
 * folder under TMPDIR.
 */
#include "Platform/SingleInstance.h"

#include "support/FileContents.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <thread>

using corvantile::SingleInstance;
using corvantile::test::TempDir;
using Result = SingleInstance::Result;

namespace {

// The running instance answers on the main thread, so the second start is
// played from another thread, as it would be from another process.
std::future<bool> requestShowElsewhere(const QString& directory) {
    // std::launch::async puts the second instance on its own thread at once, so the main thread
    // stays free to run the event loop inside qWaitFor and answer it.
    return std::async(std::launch::async, [directory] {
        SingleInstance second(directory);
        // requestShow runs only if acquire reports secondary; if the lock was free here, the
        // result is false.
        return second.acquire() == Result::secondary && second.requestShow(5000);
    });
}

TEST(SingleInstance, aSecondStartIsRefusedAndAsksTheFirstToShowItself) {
    TempDir dir;
    const QString folder = dir.filePath(QStringLiteral("runtime"));
    SingleInstance first(folder);
    ASSERT_EQ(first.acquire(), Result::primary);
    EXPECT_TRUE(first.isPrimary());
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    auto delivered = requestShowElsewhere(folder);
    // qWaitFor keeps processing events while it polls the future with a zero timeout; blocking in
    // get() instead would stop the primary from serving the socket. The 10 seconds exceed the
    // helper's 5-second show timeout.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return delivered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        10000));
    EXPECT_TRUE(delivered.get());
    EXPECT_EQ(shown.count(), 1);

    // Everything stays private to the user.
    EXPECT_EQ(corvantile::test::fileMode(folder), 0700);
    EXPECT_EQ(corvantile::test::fileMode(first.lockPath()), 0600);
    // The mask 077 keeps only the group and other bits, so the owner bits and the file-type bits
    // of the socket are not compared.
    EXPECT_EQ(corvantile::test::fileMode(first.socketPath()) & 077, 0);
}

TEST(SingleInstance, onlyTheShowRequestIsActedOn) {
    TempDir dir;
    SingleInstance first(dir.path());
    ASSERT_EQ(first.acquire(), Result::primary);
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    // Connects to the socket directly, bypassing requestShow, so that a line other than the show
    // request can be sent.
    auto answered = std::async(std::launch::async, [path = first.socketPath()] {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(5000)) return QByteArray("no connection");
        socket.write("quit\n");
        socket.waitForBytesWritten(5000);
        socket.waitForDisconnected(5000);  // the instance hangs up without an answer
        return socket.readAll();
    });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        10000));
    EXPECT_EQ(answered.get(), QByteArray());
    EXPECT_EQ(shown.count(), 0);
}

// The second instance is refused while the first holds the lock; leaving the block destroys both
// and frees the lock.
TEST(SingleInstance, theLockIsFreeOnceTheFirstInstanceIsGone) {
    TempDir dir;
    {
        SingleInstance first(dir.path());
        ASSERT_EQ(first.acquire(), Result::primary);
        SingleInstance second(dir.path());
        EXPECT_EQ(second.acquire(), Result::secondary);
        EXPECT_FALSE(second.isPrimary());
    }
    // The old socket file is still there; the new instance replaces it.
    SingleInstance next(dir.path());
    // This succeeds although the earlier socket file was left behind, so acquire has to take over
    // a stale socket path.
    EXPECT_EQ(next.acquire(), Result::primary);
    QSignalSpy shown(&next, &SingleInstance::showRequested);
    auto delivered = requestShowElsewhere(dir.path());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return delivered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        10000));
    EXPECT_TRUE(delivered.get());
    EXPECT_EQ(shown.count(), 1);
}

// A relaunched process starts while the old one is still quitting: it waits
// for the lock instead of giving up.
TEST(SingleInstance, aRelaunchWaitsForTheOldInstanceToLetGo) {
    TempDir dir;
    SingleInstance probe(dir.path());
    // flock locks belong to the open file, so this separate descriptor conflicts with the one
    // SingleInstance opens, even within one process.
    const int held =
        ::open(QFile::encodeName(probe.lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);  // the old instance

    // A timeout of zero means a single try that returns secondary at once.
    EXPECT_EQ(probe.acquire(0), Result::secondary);
    // The old instance quits once the relaunched one has found the lock taken
    // (a refused try closes the file it opened), so the relaunch has to wait.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is set after the probe's try, so the next close it reports comes from the
    // relaunched instance's first refused try.
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(probe.lockPath()).constData(), IN_CLOSE),
              0);
    std::thread oldInstanceQuits([held, watch] {
        // poll waits up to 4 seconds for that close event; either way `held` is then closed, which
        // releases the lock.
        pollfd refused{watch, POLLIN, 0};
        ::poll(&refused, 1, 4000);
        ::close(held);
    });
    QElapsedTimer timer;
    timer.start();
    SingleInstance relaunched(dir.path());
    // acquire(5000) has to keep retrying after its first refusal, and it must return before its
    // budget ends, which shows it woke on the release rather than on the timeout.
    EXPECT_EQ(relaunched.acquire(5000), Result::primary);
    EXPECT_LT(timer.elapsed(), 5000);
    oldInstanceQuits.join();
    ::close(watch);
}

TEST(SingleInstance, aFolderThatIsNotPrivatelyOursIsUnavailable) {
    TempDir dir;
    const QString target = dir.filePath(QStringLiteral("real"));
    ASSERT_TRUE(QDir().mkpath(target));
    const QString link = dir.filePath(QStringLiteral("link"));
    // A symbolic link to a real folder: acquire treats a linked folder as not private and reports
    // unavailable, and requestShow then returns false.
    ASSERT_TRUE(QFile::link(target, link));
    SingleInstance viaLink(link);
    EXPECT_EQ(viaLink.acquire(), Result::unavailable);
    EXPECT_FALSE(viaLink.requestShow(100));
}

TEST(SingleInstance, withoutARuntimeFolderAPrivateTemporaryOneIsUsed) {
    TempDir tmp;
    const auto restore = [](const char* name, std::optional<QByteArray> value) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    };
    // saved returns nullopt for an unset variable, so restore can unset it again instead of
    // leaving it set to an empty value.
    const auto saved = [](const char* name) {
        return qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    };
    const auto oldRuntime = saved("XDG_RUNTIME_DIR");
    const auto oldTmp = saved("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    // runtimeDirectory is read between setting and restoring, so the changed environment lasts
    // only for this call.
    const QString folder = SingleInstance::runtimeDirectory();
    restore("TMPDIR", oldTmp);
    restore("XDG_RUNTIME_DIR", oldRuntime);

    // The folder is TMPDIR plus "/corvantile-runtime-" plus the uid; for uid 1000 that is
    // "<tmp>/corvantile-runtime-1000".
    EXPECT_EQ(folder,
              tmp.path() + QStringLiteral("/corvantile-runtime-") + QString::number(::getuid()));
    EXPECT_EQ(corvantile::test::fileMode(folder), 0700);
}

}  // namespace
