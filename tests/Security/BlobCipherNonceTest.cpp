#include "Security/BlobCipher.h"
#include "support/DataKeyScope.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

using namespace corvantile;

class BlobCipherNonceTest : public ::testing::Test {
protected:
    test::KeyStoreScope keys;
};

// Nonces come in batches per thread: they must still never repeat, within a
// thread past the end of a batch, between threads, or between a process and
// a child forked from it while a batch is still in use.
TEST_F(BlobCipherNonceTest, NoncesNeverRepeatAcrossThreadsOrAForkedChild) {
    const DataKey key = keys.key();
    const auto nonceOf = [](const QByteArray& sealed) {
        return sealed.left(BlobCipher::nonceSize);
    };
    constexpr int kThreads = 4;
    constexpr int kPerThread = 1500;  // several batches each
    std::vector<std::vector<QByteArray>> sealedByThread(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                sealedByThread[size_t(t)].push_back(BlobCipher::seal(QByteArray::number(i), key));
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<QByteArray> nonces;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            const QByteArray& sealed = sealedByThread[size_t(t)][size_t(i)];
            ASSERT_EQ(BlobCipher::open(sealed, key), QByteArray::number(i));
            nonces.insert(nonceOf(sealed));
        }
    }
    EXPECT_EQ(nonces.size(), size_t(kThreads * kPerThread));

    // This thread has a batch under way; a child forked now must not go on with it.
    BlobCipher::seal(QByteArray("start a batch"), key);
    constexpr int kAfterFork = 3;
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        for (int i = 0; i < kAfterFork; ++i) {
            const QByteArray nonce = nonceOf(BlobCipher::seal(QByteArray("child"), key));
            if (::write(pipeEnds[1], nonce.constData(), size_t(nonce.size())) != nonce.size())
                ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::set<QByteArray> parentNonces;
    for (int i = 0; i < kAfterFork; ++i)
        parentNonces.insert(nonceOf(BlobCipher::seal(QByteArray("parent"), key)));
    QByteArray fromChild;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        fromChild.append(buffer, qsizetype(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(fromChild.size(), kAfterFork * BlobCipher::nonceSize);
    for (int i = 0; i < kAfterFork; ++i) {
        const QByteArray childNonce =
            fromChild.mid(i * BlobCipher::nonceSize, BlobCipher::nonceSize);
        EXPECT_EQ(parentNonces.count(childNonce), 0u) << "the child repeated a nonce of its parent";
    }
}
