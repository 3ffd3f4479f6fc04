// The peak memory of pulling one very large row: a 40 MiB text that another
// device pushed, which the server answers as a page of that one row, followed
// by a few small rows. The fake server runs in a process of its own (this
// program started again with "--serve"), so the figure is the client's
// alone: the answer as it arrives, its decoding, the conversion and the
// sealed write to the store, once as a new row and once over an older copy
// stored before. Goal: a peak under five times the row, both times.
//
//   build/bench/LargeRowPullBench

#include "support/BenchStore.h"

#include "Account/Auth/KeychainStore.h"
#include "Account/Network/APIClient.h"
#include "Account/Sync/ItemSyncCoordinator.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"
#include "Stores/SQLitePersistence.h"

#include "support/FakeServer.h"
#include "support/PeakMemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <memory>
#include <optional>

using namespace corvantile;
using corvantile::test::FakeServer;

namespace {

constexpr qsizetype kRowBytes = qsizetype(40) * 1024 * 1024;
constexpr int kRowsAfter = 3;

QJsonObject textRecord(const QString& id, const QString& text) {
    return QJsonObject{{"item_id", id},
                       {"group_id", "g"},
                       {"content_type", "text"},
                       {"text_content", text},
                       {"visibility_type", 0},
                       {"sort_order", 1},
                       {"last_modified_at", 5000},
                       {"is_deleted", false}};
}

// The server's side: holds the rows, prints how to reach it on one line, and
// answers until it is ended.
int serve(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    FakeServer server(Clock::system());
    const QString userId = server.contract().addAccount("bench@example.com", "pw");
    const AuthCredentials session = server.signedInCredentials(userId, "BENCH-DEVICE");
    server.contract().store().putRow(userId, "items",
                                     textRecord("large", QString(kRowBytes, u'L')));
    for (int i = 0; i < kRowsAfter; ++i)
        server.contract().store().putRow(userId, "items",
                                         textRecord(QStringLiteral("after-%1").arg(i), "after"));
    const QJsonObject reach{
        {"origin", server.origin().toString()},
        {"ca", QString::fromLatin1(server.caCertificates().first().toPem())},
        {"userId", session.userId},
        {"email", session.email},
        {"accessToken", session.accessToken},
        {"refreshToken", session.refreshToken},
        {"accessExpiresAt", session.accessExpiresAt},
        {"refreshExpiresAt", session.refreshExpiresAt},
        {"deviceId", session.deviceId},
    };
    std::printf("%s\n", QJsonDocument(reach).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    return app.exec();
}

struct Measured {
    double pullMs = 0;
    double peakMb = 0;
    bool peakReset = false;
    bool whole = false;
};

// Pulls everything into `store` from the start, with the peak resident size
// counted from just before the pull.
QCoro::Task<std::optional<Measured>> measuredPull(SQLitePersistence& store, APIClient& client,
                                                  QString userId) {
    ItemSyncCoordinator coordinator(store, client, Clock::system());
    Measured measured;
    measured.peakReset = test::peak_memory::startNewPeak();
    const qint64 before = test::peak_memory::resident().now;
    QElapsedTimer wall;
    wall.start();
    try {
        co_await coordinator.executePull(userId);
    } catch (const std::exception& error) {
        std::printf("pull failed: %s\n", error.what());
        co_return std::nullopt;
    }
    measured.pullMs = double(wall.nsecsElapsed()) / 1e6;
    measured.peakMb = double(test::peak_memory::resident().peak - before) / (1024.0 * 1024.0);
    const std::optional<ClipboardItem> large = store.fetchItem(QStringLiteral("large"), userId);
    measured.whole = large && large->textContent && large->textContent->size() == kRowBytes &&
                     large->textContent->front() == u'L' &&
                     store.fetchItem(QStringLiteral("after-%1").arg(kRowsAfter - 1), userId);
    co_return measured;
}

// A store of its own in the scratch folder.
std::unique_ptr<SQLitePersistence> openStore(const QString& name) {
    const QString folder = QDir(bench::workDir().path()).filePath(name);
    QDir().mkpath(folder);
    return std::make_unique<SQLitePersistence>(folder + "/corvantile.db", folder + "/blobs");
}

// An older copy of the large row, as this device stored it before the
// other device changed it: the pull then writes over a stored row.
void storeOlderCopy(SQLitePersistence& store, const QString& userId) {
    ClipboardItem older;
    older.id = QStringLiteral("large");
    older.userId = userId;
    older.groupId = QStringLiteral("g");
    older.contentType = ContentType::text;
    older.textContent = QString(kRowBytes, u'O');
    older.createdAt = 1000;
    older.lastModifiedAt = 1000;
    store.insertItem(older);
}

bool report(const char* title, const Measured& measured) {
    const double rowMb = double(kRowBytes) / (1024 * 1024);
    std::printf("%s\n", title);
    std::printf("  stored whole:                   %s\n", measured.whole ? "yes" : "NO");
    std::printf("  total:                          %.0f ms\n", measured.pullMs);
    if (!measured.peakReset)
        std::printf("  (the peak could not be reset: it counts from the start)\n");
    std::printf("  peak resident growth:           %.0f MiB = %.1f times the row  (goal < 5)\n",
                measured.peakMb, measured.peakMb / rowMb);
    return measured.whole && measured.peakMb < 5 * rowMb;
}

QCoro::Task<> benchmark(APIClient& client, QString userId, int& exitCode) {
    exitCode = 1;
    std::optional<Measured> fresh;
    {
        const std::unique_ptr<SQLitePersistence> store = openStore(QStringLiteral("fresh"));
        fresh = co_await measuredPull(*store, client, userId);
    }
    std::optional<Measured> over;
    if (fresh) {
        const std::unique_ptr<SQLitePersistence> store = openStore(QStringLiteral("stored"));
        storeOlderCopy(*store, userId);
        over = co_await measuredPull(*store, client, userId);
    }
    if (!fresh || !over) {
        QCoreApplication::exit(1);
        co_return;
    }
    const QString title =
        QStringLiteral("pull of a one-row page of a %1 MiB text and %2 small rows")
            .arg(kRowBytes / (1024 * 1024))
            .arg(kRowsAfter);
    const bool freshMet = report(qPrintable(title + QStringLiteral(", a new row")), *fresh);
    const bool overMet =
        report(qPrintable(title + QStringLiteral(", over an older stored copy")), *over);
    const bool met = freshMet && overMet;
    std::printf("goals %s\n", met ? "met" : "NOT met");
    exitCode = met ? 0 : 1;
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], "--serve") == 0) return serve(argc, argv);

    QCoreApplication app(argc, argv);
    bench::installTestKey();

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve")});
    if (!server.waitForStarted(10000) || !server.waitForReadyRead(60000)) {
        std::printf("the server process did not start\n");
        return 1;
    }
    const QJsonObject reach = QJsonDocument::fromJson(server.readLine()).object();
    const QList<QSslCertificate> authority =
        QSslCertificate::fromData(reach.value("ca").toString().toLatin1());

    InMemorySecretStore secrets;
    KeychainStore keychain("com.corvantile.auth", secrets);
    keychain.saveCredentials(AuthCredentials{
        .userId = reach.value("userId").toString(),
        .email = reach.value("email").toString(),
        .accessToken = reach.value("accessToken").toString(),
        .refreshToken = reach.value("refreshToken").toString(),
        .accessExpiresAt = reach.value("accessExpiresAt").toInteger(),
        .refreshExpiresAt = reach.value("refreshExpiresAt").toInteger(),
        .deviceId = reach.value("deviceId").toString(),
    });
    APIClient client(nullptr, QUrl(reach.value("origin").toString() + QStringLiteral("/api/v1/")),
                     keychain, false, authority, Clock::system());

    int exitCode = 1;
    QCoro::Task<> task = benchmark(client, reach.value("userId").toString(), exitCode);
    app.exec();
    server.terminate();
    server.waitForFinished(10000);
    return exitCode;
}
