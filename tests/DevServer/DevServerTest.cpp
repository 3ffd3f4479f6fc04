// The local account server as `scripts/run` starts it: the built program on a
// state folder, spoken to over HTTPS by a client that trusts only the
// folder's authority. Its state must outlive a restart and a SIGKILL, and bad
// input must leave it unchanged.

#include "support/DevServerProcess.h"
#include "support/FileContents.h"

#include "Models/Sync/PullSettingsResponse.h"
#include "Models/Sync/PushSettingsRequest.h"
#include "Models/Sync/PushSettingsResponse.h"
#include "Platform/Database/DatabasePool.h"
#include "Services/CaptureLimits.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <QHostAddress>
#include <QSslSocket>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <memory>

namespace corvantile::test {
namespace {

const QString kEmail = QStringLiteral("me@localhost");

QJsonObject itemChange(const QString& itemId, const QString& text, qint64 at,
                       const QString& operation, const QString& device = QStringLiteral("A")) {
    return QJsonObject{{"client_op_id", operation},
                       {"item_id", itemId},
                       {"group_id", "all"},
                       {"content_type", "text"},
                       {"text_content", text},
                       {"visibility_type", 0},
                       {"sort_order", 1},
                       {"is_deleted", false},
                       {"last_modified_at", QJsonValue(at)},
                       {"last_modified_device_id", device}};
}

QByteArray pushBody(const QString& resource, const QJsonArray& changes) {
    return QJsonDocument(QJsonObject{{"resource", resource}, {"changes", changes}})
        .toJson(QJsonDocument::Compact);
}

// One exchange on a connection of its own, written as it stands (head and
// as much of a body as given): the status line and fields of the answer and
// its body, once a whole answer arrived; empty when none came in time.
struct RawAnswer {
    QByteArray head;
    QByteArray body;
    int status() const { return head.mid(9, 3).toInt(); }
};

// The same on `socket`, which stays open afterwards.
RawAnswer rawExchange(QSslSocket& socket, const QUrl& origin, const QByteArray& authorityPem,
                      const QByteArray& sent) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromData(authorityPem, QSsl::Pem));
    socket.setSslConfiguration(configuration);
    socket.connectToHostEncrypted(origin.host(), quint16(origin.port()));
    if (!socket.waitForEncrypted(20000)) return {};
    socket.write(sent);
    QByteArray received;
    RawAnswer answer;
    const bool whole = QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            const qsizetype end = received.indexOf("\r\n\r\n");
            if (end < 0) return false;
            const qsizetype at = received.indexOf("Content-Length: ");
            const qsizetype length =
                received.mid(at + 16, received.indexOf('\r', at) - at - 16).toLongLong();
            if (received.size() < end + 4 + length) return false;
            answer.head = received.left(end);
            answer.body = received.mid(end + 4, length);
            return true;
        },
        20000);
    return whole ? answer : RawAnswer{};
}

RawAnswer rawExchange(const QUrl& origin, const QByteArray& authorityPem, const QByteArray& sent) {
    QSslSocket socket;
    return rawExchange(socket, origin, authorityPem, sent);
}

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Certificate = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Certificate certificateOf(const QByteArray& pem) {
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    Certificate certificate(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return certificate;
}

Key keyOf(const QByteArray& pem) {
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    Key key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return key;
}

QByteArray pemOf(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, int(size));
    BIO_free(bio);
    return pem;
}

QByteArray pemOf(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, int(size));
    BIO_free(bio);
    return pem;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `subjectAltNames` signed by `issuer` (self-signed
// without one), valid for `days`.
Certificate makeCertificate(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, const char* name,
                            const char* subjectAltNames, long days, bool authority) {
    Certificate certificate(X509_new());
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), days * 86400);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509* signer = issuer ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    if (authority) {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(certificate.get(), signer, NID_subject_alt_name, subjectAltNames);
    }
    X509_sign(certificate.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return certificate;
}

// The result of verifying `leaf` for `host` against `authority` alone.
int verify(X509* authority, X509* leaf, const char* host) {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, authority);
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, leaf, nullptr);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
    if (QHostAddress(QString::fromLatin1(host)).isNull())
        X509_VERIFY_PARAM_set1_host(param, host, 0);
    else
        X509_VERIFY_PARAM_set1_ip_asc(param, host);
    X509_verify_cert(context);
    const int result = X509_STORE_CTX_get_error(context);
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    return result;
}

// What a client that trusts the folder's authority would accept from whoever
// holds its key: the server's own certificate, and anything else it signs.
void expectConstrainedAuthority(const QString& folder) {
    const Certificate authority = certificateOf(fileBytes(folder + "/ca.pem"));
    const Key authorityKey = keyOf(fileBytes(folder + "/ca-key.pem"));
    const Certificate server = certificateOf(fileBytes(folder + "/server.pem"));
    ASSERT_TRUE(authority && authorityKey && server);
    EXPECT_EQ(verify(authority.get(), server.get(), "localhost"), X509_V_OK);
    EXPECT_EQ(X509_get_pathlen(authority.get()), 0);
    // A year at most, and the server's certificate not beyond it.
    int days = 0, seconds = 0;
    ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(authority.get()),
                   X509_get0_notAfter(authority.get()));
    EXPECT_LE(days, 366);
    EXPECT_LE(
        ASN1_TIME_compare(X509_get0_notAfter(server.get()), X509_get0_notAfter(authority.get())),
        0);

    const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    struct Case {
        const char* names;
        const char* host;
        int result;
    };
    const Case cases[] = {
        {"DNS:localhost", "localhost", X509_V_OK},
        {"DNS:bank.example", "bank.example", X509_V_ERR_PERMITTED_VIOLATION},
        {"DNS:localhost,DNS:bank.example", "bank.example", X509_V_ERR_PERMITTED_VIOLATION},
        {"IP:10.0.0.1", "10.0.0.1", X509_V_ERR_PERMITTED_VIOLATION},
    };
    for (const Case& c : cases) {
        const Certificate leaf = makeCertificate(key.get(), authority.get(), authorityKey.get(),
                                                 "leaf", c.names, 30, false);
        EXPECT_EQ(verify(authority.get(), leaf.get(), c.host), c.result) << c.names;
    }
    // No authority below it.
    const Certificate below =
        makeCertificate(key.get(), authority.get(), authorityKey.get(), "below", nullptr, 30, true);
    const Certificate belowLeaf =
        makeCertificate(key.get(), below.get(), key.get(), "localhost", "DNS:localhost", 30, false);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, authority.get());
    STACK_OF(X509)* chain = sk_X509_new_null();
    sk_X509_push(chain, below.get());
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, belowLeaf.get(), chain);
    EXPECT_NE(X509_verify_cert(context), 1);
    EXPECT_EQ(X509_STORE_CTX_get_error(context), X509_V_ERR_PATH_LENGTH_EXCEEDED);
    X509_STORE_CTX_free(context);
    sk_X509_free(chain);
    X509_STORE_free(store);
}

qint64 envelopeCode(const QByteArray& body) {
    return QJsonDocument::fromJson(body).object().value("code").toInteger(-1);
}

class DevServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        password = server.addAccount(kEmail);
        ASSERT_EQ(password.size(), 24) << password.toStdString();
        ASSERT_TRUE(server.start());
        client = std::make_unique<DevServerClient>(
            QSslCertificate::fromData(server.authorityPem(), QSsl::Pem));
    }

    QString statePath(const QString& name = {}) const {
        return name.isEmpty() ? home.filePath("state") : home.filePath("state/" + name);
    }

    DevServerClient::Session signIn(const QString& device) {
        return client->signIn(server.origin(), kEmail, password, device);
    }

    DevServerClient::Answer push(const DevServerClient::Session& session, const QString& resource,
                                 const QJsonArray& changes) {
        return client->send(server.origin(), session, "POST", "/api/v1/sync/push",
                            pushBody(resource, changes));
    }

    // A picture of an item, as the client uploads it.
    DevServerClient::Answer upload(const DevServerClient::Session& session, const QString& itemId,
                                   const QByteArray& bytes) {
        return client->send(
            server.origin(), session, "POST", "/api/v1/sync/blob/" + itemId, bytes,
            {{"Content-Type", "application/octet-stream"},
             {"X-Blob-SHA256",
              QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()}});
    }

    // The rows of a resource that a pull from the start returns, by key.
    QMap<QString, QJsonObject> pull(const DevServerClient::Session& session,
                                    const QString& resource) {
        const QString keyName = resource == "items"    ? QStringLiteral("item_id")
                                : resource == "groups" ? QStringLiteral("group_id")
                                                       : QStringLiteral("key");
        const DevServerClient::Answer answer =
            client->send(server.origin(), session, "GET",
                         "/api/v1/sync/pull?resource=" + resource + "&since=0&limit=500");
        QMap<QString, QJsonObject> rows;
        for (const QJsonValue& row : answer.data().value(resource).toArray())
            rows.insert(row.toObject().value(keyName).toString(), row.toObject());
        return rows;
    }

    QStringList stateFiles() const {
        return QDir(statePath()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    QTemporaryDir home;
    DevServerProcess server{home.filePath("state")};
    std::unique_ptr<DevServerClient> client;
    QString password;
};

TEST_F(DevServerTest, AccountsKeepOnlyAHashAndSignInChecksThePassword) {
    // The printed password signs in; another does not.
    const DevServerClient::Session session = signIn("DEVICE-A");
    EXPECT_FALSE(session.accessToken.isEmpty());
    DevServerClient::Answer refused;
    client->signIn(server.origin(), kEmail, password + "x", "DEVICE-A", &refused);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.code(), 20002);

    // One account per address, in any letter case; malformed addresses none.
    const DevServerProcess::Outcome again = server.run({"add-account", "Me@LocalHost"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.out.isEmpty());
    for (const QString& bad :
         {QString(), QStringLiteral("no-at"), QStringLiteral("a b@c"), QStringLiteral("@c"),
          QStringLiteral("a@"), QStringLiteral("a@b@c")}) {
        EXPECT_EQ(server.run({"add-account", bad}).exitCode, 1) << bad.toStdString();
    }

    // An account added while the server runs can sign in at once.
    const QString other = server.addAccount("other@localhost");
    ASSERT_FALSE(other.isEmpty());
    EXPECT_NE(other, password);
    EXPECT_FALSE(client->signIn(server.origin(), "other@localhost", other, "DEVICE-B")
                     .accessToken.isEmpty());

    // Neither password nor token is anywhere in the folder's files.
    for (const QString& file : stateFiles()) {
        const QByteArray bytes = fileBytes(statePath(file));
        for (const QString& secret : {password, other, session.accessToken, session.refreshToken})
            EXPECT_FALSE(bytes.contains(secret.toUtf8())) << file.toStdString();
    }

    // The folder is the user's alone, and so are the keys and the database.
    EXPECT_EQ(fileMode(statePath()), 0700);
    for (const char* file : {"ca-key.pem", "server-key.pem", "server.db"})
        EXPECT_EQ(fileMode(statePath(file)), 0600) << file;
}

TEST_F(DevServerTest, ChangesSurviveARestartAndASigkill) {
    DevServerClient::Session deviceA = signIn("DEVICE-A");
    ASSERT_FALSE(deviceA.accessToken.isEmpty());
    const DevServerClient::Answer first = push(
        deviceA, "items",
        {itemChange("item-1", "one", 1000, "op-1"), itemChange("item-2", "two", 1001, "op-2")});
    ASSERT_EQ(first.code(), 0) << first.body.toStdString();
    const QByteArray image = QByteArray(4096, 'i');
    const QByteArray sha = QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex();
    ASSERT_EQ(upload(deviceA, "item-1", image).code(), 0);
    const QJsonObject group{
        {"client_op_id", "op-g"},   {"group_id", "g-1"},  {"name", "工作"},     {"sort_order", 0},
        {"last_modified_at", 1002}, {"is_system", false}, {"is_deleted", false}};
    ASSERT_EQ(push(deviceA, "groups", {group}).code(), 0);
    const QByteArray authority = server.authorityPem();

    // A clean stop and a start: the same authority, the session still valid.
    ASSERT_TRUE(server.stop());
    EXPECT_FALSE(QFile::exists(statePath("address")));
    ASSERT_TRUE(server.start());
    EXPECT_EQ(server.authorityPem(), authority);
    QMap<QString, QJsonObject> items = pull(deviceA, "items");
    ASSERT_EQ(items.keys(), (QStringList{"item-1", "item-2"}));
    EXPECT_EQ(items["item-2"].value("text_content").toString(), "two");
    EXPECT_EQ(items["item-1"].value("image_blob_meta").toObject().value("sha256").toString(),
              QString::fromLatin1(sha));
    EXPECT_EQ(pull(deviceA, "groups").keys(), QStringList{"g-1"});

    // A push acknowledged just before a SIGKILL is kept.
    const DevServerClient::Answer third =
        push(deviceA, "items", {itemChange("item-3", "three", 1003, "op-3")});
    ASSERT_EQ(third.code(), 0);
    const QJsonObject ack = third.data().value("acks").toArray().at(0).toObject();
    ASSERT_EQ(ack.value("status").toString(), "accepted");
    server.kill();
    ASSERT_TRUE(server.start());
    EXPECT_EQ(pull(deviceA, "items").keys(), (QStringList{"item-1", "item-2", "item-3"}));
    // The change sent again (its answer was lost, as the client would think)
    // gets the same answer, not a second row.
    const DevServerClient::Answer resent =
        push(deviceA, "items", {itemChange("item-3", "three", 1003, "op-3")});
    EXPECT_EQ(resent.data().value("acks").toArray().at(0).toObject(), ack);
    const DevServerClient::Answer blob =
        client->send(server.origin(), deviceA, "GET", "/api/v1/sync/blob/item-1");
    EXPECT_EQ(blob.status, 200);
    EXPECT_EQ(blob.body, image);

    // A second device of the account sees the first one's rows.
    const DevServerClient::Session deviceB = signIn("DEVICE-B");
    ASSERT_FALSE(deviceB.accessToken.isEmpty());
    EXPECT_EQ(pull(deviceB, "items").keys(), (QStringList{"item-1", "item-2", "item-3"}));
    // A deletion from the second device travels back to the first.
    QJsonObject deletion = itemChange("item-2", "two", 2000, "op-del", "DEVICE-B");
    deletion.insert("is_deleted", true);
    ASSERT_EQ(push(deviceB, "items", {deletion}).code(), 0);
    server.kill();
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(pull(deviceA, "items")["item-2"].value("is_deleted").toBool());

    // The refresh token of before the restarts still rotates. Its answer may
    // be lost: after a SIGKILL the old token still gets that same pair for a
    // while, and once the new token was traded in turn, nothing.
    const auto refreshWith = [&](const QString& token) {
        return client->send(server.origin(), "POST", "/api/v1/auth/refresh",
                            QJsonDocument(QJsonObject{{"refresh_token", token}}).toJson());
    };
    const DevServerClient::Answer refreshed = refreshWith(deviceA.refreshToken);
    EXPECT_EQ(refreshed.code(), 0) << refreshed.body.toStdString();
    server.kill();
    ASSERT_TRUE(server.start());
    const DevServerClient::Answer again = refreshWith(deviceA.refreshToken);
    EXPECT_EQ(again.code(), 0);
    for (const char* token : {"access_token", "refresh_token"})
        EXPECT_EQ(again.data().value(token), refreshed.data().value(token)) << token;
    EXPECT_EQ(refreshWith(refreshed.data().value("refresh_token").toString()).code(), 0);
    EXPECT_EQ(refreshWith(deviceA.refreshToken).code(), 20010);
    EXPECT_EQ(
        client->send(server.origin(), deviceA, "GET", "/api/v1/sync/pull?resource=items").code(),
        40100);
}

TEST_F(DevServerTest, SettingsPushedByOneDeviceReachAnotherAfterASigkill) {
    const DevServerClient::Session deviceA = signIn("DEVICE-A");
    const PushSettingsRequest request{
        .resource = "settings",
        .changes = {PushSettingChangeDTO{.clientOpId = "u:settings:max_temp_items:1000",
                                         .key = "max_temp_items",
                                         .value = "300",
                                         .lastModifiedDeviceId = "DEVICE-A",
                                         .lastModifiedAt = 1000,
                                         .isDeleted = false},
                    PushSettingChangeDTO{.clientOpId = "u:settings:confirm_delete:1001",
                                         .key = "confirm_delete",
                                         .value = "",
                                         .lastModifiedDeviceId = "DEVICE-A",
                                         .lastModifiedAt = 1001,
                                         .isDeleted = true}}};
    const DevServerClient::Answer pushed =
        client->send(server.origin(), deviceA, "POST", "/api/v1/sync/push",
                     QJsonDocument(request.toJson()).toJson(QJsonDocument::Compact));
    ASSERT_EQ(pushed.code(), 0) << pushed.body.toStdString();
    const PushSettingsResponse acks = PushSettingsResponse::fromJson(pushed.data());
    ASSERT_EQ(acks.acks.size(), 2);
    EXPECT_EQ(acks.acks[0].status, "accepted");
    EXPECT_TRUE(acks.acks[0].version.has_value());

    server.kill();
    ASSERT_TRUE(server.start());
    const DevServerClient::Session deviceB = signIn("DEVICE-B");
    const DevServerClient::Answer pulled = client->send(
        server.origin(), deviceB, "GET", "/api/v1/sync/pull?resource=settings&since=0&limit=500");
    const PullSettingsResponse page = PullSettingsResponse::fromJson(pulled.data());
    EXPECT_EQ(page.resource, "settings");
    EXPECT_FALSE(page.hasMore);
    ASSERT_EQ(page.settings.size(), 2);
    EXPECT_EQ(page.settings[0].key, "max_temp_items");
    EXPECT_EQ(page.settings[0].value, "300");
    EXPECT_EQ(page.settings[0].lastModifiedDeviceId, "DEVICE-A");
    EXPECT_TRUE(page.settings[1].isDeleted);
    EXPECT_EQ(page.nextCursor, page.settings[1].version);
}

TEST_F(DevServerTest, APushCutShortByASigkillIsKeptWholeOrNotAtAllAndCompletesWhenSentAgain) {
    const DevServerClient::Session session = signIn("DEVICE-A");
    ASSERT_FALSE(session.accessToken.isEmpty());
    QJsonArray changes;
    for (int i = 0; i < 100; ++i)
        changes.append(itemChange(QStringLiteral("item-%1").arg(i, 3, 10, QChar(u'0')),
                                  QString(2000, u'x'), 1000 + i, QStringLiteral("op-%1").arg(i)));
    const QByteArray body = pushBody("items", changes);

    // The server is killed as soon as the whole request has left the client.
    QNetworkReply* reply =
        client->start(server.origin(), "POST", "/api/v1/sync/push", body,
                      {{"Authorization", "Bearer " + session.accessToken.toUtf8()},
                       {"X-Device-Id", session.deviceId.toUtf8()}});
    qint64 sent = 0;
    QObject::connect(reply, &QNetworkReply::uploadProgress,
                     [&](qint64 bytes, qint64) { sent = bytes; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return sent >= body.size() || reply->isFinished(); }, 10000));
    server.kill();
    reply->abort();
    reply->deleteLater();

    ASSERT_TRUE(server.start());
    const qsizetype kept = pull(session, "items").size();
    EXPECT_TRUE(kept == 0 || kept == 100) << kept;
    // The device's next cycle sends the same changes: every one ends up
    // accepted exactly once.
    const DevServerClient::Answer again = push(session, "items", changes);
    ASSERT_EQ(again.code(), 0);
    QSet<qint64> versions;
    for (const QJsonValue& ack : again.data().value("acks").toArray()) {
        EXPECT_EQ(ack.toObject().value("status").toString(), "accepted");
        versions.insert(ack.toObject().value("version").toInteger());
    }
    EXPECT_EQ(versions.size(), 100);
    EXPECT_EQ(pull(session, "items").size(), 100);
}

// A picture as large as a capture keeps and uploads reaches the other
// device through the local server: a 30 MiB one goes up and comes back whole,
// and the item's row names it for the other device's download.
TEST_F(DevServerTest, APictureLargerThanAnImageFileGoesUpAndComesBackWhole) {
    const DevServerClient::Session deviceA = signIn("DEVICE-A");
    const DevServerClient::Session deviceB = signIn("DEVICE-B");
    ASSERT_FALSE(deviceB.accessToken.isEmpty());
    ASSERT_EQ(push(deviceA, "items", {itemChange("picture", "", 1000, "op-p")}).code(), 0);
    QByteArray image(30 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < image.size(); ++i) image[i] = char((i * 7919) >> 8);
    ASSERT_GT(image.size(), CaptureLimits::maxImageBytes);
    const QByteArray sha = QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex();

    const DevServerClient::Answer uploaded = upload(deviceA, "picture", image);
    ASSERT_EQ(uploaded.status, 200) << uploaded.body.left(200).toStdString();
    ASSERT_EQ(uploaded.code(), 0);
    EXPECT_EQ(uploaded.data().value("size").toInteger(), image.size());

    const QJsonObject meta =
        pull(deviceB, "items").value("picture").value("image_blob_meta").toObject();
    EXPECT_EQ(meta.value("size").toInteger(), image.size());
    EXPECT_EQ(meta.value("sha256").toString(), QString::fromLatin1(sha));
    const DevServerClient::Answer downloaded =
        client->send(server.origin(), deviceB, "GET", "/api/v1/sync/blob/picture");
    EXPECT_EQ(downloaded.status, 200);
    EXPECT_TRUE(downloaded.body == image) << "the picture came back changed";
}

// Pictures are files of the server's folder, read when asked for: however
// many are stored, the server holds none of them in memory, at its start
// neither. The client pushes an item's row before its picture; a picture for
// no item of the account is refused before it is read.
TEST_F(DevServerTest, PicturesLiveInTheFolderAndAreReadWhenAskedFor) {
    const qint64 emptyServer = server.memory().resident;
    const DevServerClient::Session session = signIn("DEVICE-A");
    ASSERT_FALSE(session.accessToken.isEmpty());
    QJsonArray rows;
    for (int i = 0; i < 4; ++i)
        rows.append(itemChange(QStringLiteral("picture-%1").arg(i), "", 1000 + i,
                               QStringLiteral("op-%1").arg(i)));
    ASSERT_EQ(push(session, "items", rows).code(), 0);
    const auto pictureOf = [](int seed) {
        QByteArray bytes(16 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919 + seed) >> 8);
        return bytes;
    };
    const auto download = [&](const QString& itemId) {
        return client->send(server.origin(), session, "GET", "/api/v1/sync/blob/" + itemId);
    };
    const auto pictureFiles = [&] {
        return QDir(statePath("pictures")).entryList(QDir::Files | QDir::Hidden);
    };

    const qint64 before = server.memory().resident;
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(upload(session, QStringLiteral("picture-%1").arg(i), pictureOf(i)).code(), 0);
    const qint64 keptAfterUploads = server.memory().resident - before;
    EXPECT_EQ(pictureFiles().size(), 4);
    EXPECT_EQ(fileMode(statePath("pictures")), 0700);
    for (const QString& file : pictureFiles())
        EXPECT_EQ(fileMode(statePath("pictures/" + file)), 0600) << file.toStdString();
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(download(QStringLiteral("picture-%1").arg(i)).body == pictureOf(i)) << i;

    // A new picture of an item takes the place of its file.
    ASSERT_EQ(upload(session, "picture-0", pictureOf(9)).code(), 0);
    EXPECT_EQ(pictureFiles().size(), 4);
    EXPECT_TRUE(download("picture-0").body == pictureOf(9));
    // A picture for no item, refused from its head.
    const DevServerClient::Answer stray = upload(session, "no-such-item", pictureOf(5));
    EXPECT_EQ(stray.status, 404);
    EXPECT_EQ(stray.code(), 10011);
    EXPECT_EQ(pictureFiles().size(), 4);
    EXPECT_EQ(download("no-such-item").status, 404);

    // A server that starts with them all holds none of them.
    ASSERT_TRUE(server.stop());
    ASSERT_TRUE(server.start());
    const qint64 startedWithPictures = server.memory().resident;
    const QMap<QString, QJsonObject> items = pull(session, "items");
    EXPECT_EQ(
        items.value("picture-1").value("image_blob_meta").toObject().value("size").toInteger(),
        16 * 1024 * 1024);
    EXPECT_TRUE(download("picture-1").body == pictureOf(1));
    std::printf(
        "[measured] 4 pictures of 16 MiB: the server keeps +%.1f MiB after the uploads, "
        "starts with %.1f MiB (%.1f MiB without them)\n",
        double(keptAfterUploads) / 1048576.0, double(startedWithPictures) / 1048576.0,
        double(emptyServer) / 1048576.0);
#ifndef __SANITIZE_ADDRESS__
    if (before > 0 && emptyServer > 0 && startedWithPictures > 0) {
        EXPECT_LT(keptAfterUploads, 24 * 1024 * 1024);
        EXPECT_LT(startedWithPictures, emptyServer + 16 * 1024 * 1024);
    }
#endif
}

// A folder of an earlier version keeps its pictures inside server.db: the
// server moves each to a file of its own at its start, and the file keeps
// no copy.
TEST_F(DevServerTest, PicturesOfAnEarlierVersionMoveOutOfTheDatabase) {
    const DevServerClient::Session session = signIn("DEVICE-A");
    ASSERT_EQ(push(session, "items", {itemChange("item-1", "", 1000, "op-1")}).code(), 0);
    const QByteArray image = QByteArray("an earlier picture ").repeated(5000);
    const QByteArray sha = QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex();
    ASSERT_EQ(upload(session, "item-1", image).code(), 0);
    ASSERT_TRUE(server.stop());
    // The shape before: the bytes in the row, no file.
    {
        db::DatabasePool pool(statePath("server.db"));
        pool.write([&](db::Connection& c) {
            c.executeScript(QStringLiteral(
                "ALTER TABLE sync_blobs ADD COLUMN bytes BLOB NOT NULL DEFAULT x'';"));
            c.execute(QStringLiteral("UPDATE sync_blobs SET bytes = ?"), {image});
            c.executeScript(QStringLiteral(
                "ALTER TABLE sync_blobs DROP COLUMN file; ALTER TABLE sync_blobs DROP COLUMN size;"
                "DELETE FROM schema_migrations WHERE identifier = 'v4_picture_files';"));
        });
    }
    ASSERT_TRUE(QDir(statePath("pictures")).removeRecursively());

    ASSERT_TRUE(server.start());
    const DevServerClient::Answer downloaded =
        client->send(server.origin(), session, "GET", "/api/v1/sync/blob/item-1");
    EXPECT_EQ(downloaded.status, 200);
    EXPECT_EQ(downloaded.body, image);
    EXPECT_EQ(pull(session, "items")
                  .value("item-1")
                  .value("image_blob_meta")
                  .toObject()
                  .value("sha256")
                  .toString(),
              QString::fromLatin1(sha));
    EXPECT_EQ(QDir(statePath("pictures")).entryList(QDir::Files).size(), 1);
    ASSERT_TRUE(server.stop());
    db::DatabasePool pool(statePath("server.db"));
    const bool bytesLeft = pool.read([](db::Connection& c) {
        for (const db::Row& column : c.query(QStringLiteral("PRAGMA table_info(sync_blobs)")))
            if (column.text(QStringLiteral("name")) == QStringLiteral("bytes")) return true;
        return false;
    });
    EXPECT_FALSE(bytesLeft);
    EXPECT_FALSE(fileBytes(statePath("server.db")).contains(image.left(64)))
        << "the file still holds the picture";
}

TEST_F(DevServerTest, BadInputGetsAnErrorAndChangesNothing) {
    const DevServerClient::Session session = signIn("DEVICE-A");
    ASSERT_FALSE(session.accessToken.isEmpty());
    const QStringList filesBefore = stateFiles();

    QJsonObject dotted = itemChange("../x", "x", 1, "op-a");
    QJsonObject group{{"client_op_id", "op-b"}, {"group_id", ".."},      {"name", "x"},
                      {"sort_order", 0},        {"last_modified_at", 1}, {"is_system", false},
                      {"is_deleted", false}};
    const QByteArray image("image");
    const QByteArray sha = QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex();
    struct Case {
        const char* name;
        QByteArray method;
        QString path;
        QByteArray body;
        int status;
        qint64 code;
    };
    const Case cases[] = {
        {"malformed JSON", "POST", "/api/v1/sync/push", "{\"resource\":\"items\",", 400, 40000},
        {"unknown route", "GET", "/api/v1/sync/everything", {}, 404, 40000},
        {"outside the API", "GET", "/etc/passwd", {}, 404, 40000},
        {"unknown resource", "POST", "/api/v1/sync/push", pushBody("users", {}), 400, 40000},
        {"item id ../x", "POST", "/api/v1/sync/push", pushBody("items", {dotted}), 200, 0},
        {"group id ..", "POST", "/api/v1/sync/push", pushBody("groups", {group}), 200, 0},
        {"blob id with an encoded slash", "POST", "/api/v1/sync/blob/..%2Fx", image, 400, 40000},
        {"blob id starting with a dot", "POST", "/api/v1/sync/blob/.x", image, 400, 40000},
        {"oversized JSON body", "POST", "/api/v1/sync/push",
         QByteArray(9 * 1024 * 1024, ' ') + pushBody("items", {}), 413, 40000},
        {"an image one byte larger than a capture keeps", "POST", "/api/v1/sync/blob/item-1",
         QByteArray(CaptureLimits::maxCapturedImageBytes + 1, 'i'), 413, 10012},
    };
    for (const Case& c : cases) {
        const DevServerClient::Answer answer = client->send(
            server.origin(), session, c.method, c.path, c.body, {{"X-Blob-SHA256", sha}});
        EXPECT_EQ(answer.status, c.status) << c.name << " " << answer.body.left(200).toStdString();
        EXPECT_EQ(answer.code(), c.code) << c.name;
        // A change with a bad id is refused on its own.
        for (const QJsonValue& ack : answer.data().value("acks").toArray())
            EXPECT_EQ(ack.toObject().value("status").toString(), "error") << c.name;
    }

    // Nothing changed, also after a restart; no file was added.
    server.kill();
    ASSERT_TRUE(server.start());
    for (const QString resource : {"items", "groups", "settings"}) {
        const DevServerClient::Answer pulled =
            client->send(server.origin(), session, "GET", "/api/v1/sync/pull?resource=" + resource);
        EXPECT_EQ(pulled.data().value("next_cursor").toInteger(-1), 0) << resource.toStdString();
        EXPECT_TRUE(pulled.data().value(resource).toArray().isEmpty()) << resource.toStdString();
    }
    EXPECT_EQ(client->send(server.origin(), session, "GET", "/api/v1/sync/blob/item-1").status,
              404);
    EXPECT_EQ(stateFiles(), filesBefore);
}

// A body over the limit is refused by its announced length, before it is
// sent, and a body without a length is not taken: the server never holds
// more of a request than its limit. A refusal closes its connection.
TEST_F(DevServerTest, ABodyOverTheLimitIsRefusedBeforeItIsRead) {
    const auto post = [](const QByteArray& path, const QByteArray& fields) {
        return "POST " + path + " HTTP/1.1\r\nHost: localhost\r\n" + fields + "\r\n";
    };
    const QByteArray upgrade =
        "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    struct Case {
        const char* name;
        QByteArray sent;
        int status;
        qint64 code;
    };
    const Case cases[] = {
        {"a sign-in announcing 300 MB",
         post("/api/v1/auth/login", "Content-Length: 300000000\r\n") + QByteArray(4096, '{'), 413,
         40000},
        {"an image announcing one byte more than a capture keeps",
         post("/api/v1/sync/blob/item-1",
              "Content-Length: " + QByteArray::number(CaptureLimits::maxCapturedImageBytes + 1) +
                  "\r\n"),
         413, 10012},
        {"a body without a length",
         post("/api/v1/sync/push", "Transfer-Encoding: chunked\r\n") + "10000\r\n" +
             QByteArray(4096, ' '),
         411, 40000},
        {"two lengths that differ",
         post("/api/v1/sync/push", "Content-Length: 2\r\nContent-Length: 900000000\r\n"), 400,
         40000},
        {"a head of 70 KB", post("/api/v1/auth/login", "X-Padding: " + QByteArray(70000, 'p')), 431,
         40000},
        // An upgrade is watched like any request: its body would otherwise
        // be read whole by the HTTP layer.
        {"a sign-in asking for an upgrade and announcing 300 MB",
         post("/api/v1/auth/login", upgrade + "Content-Length: 300000000\r\n") +
             QByteArray(4096, '{'),
         413, 40000},
        {"an upgrade of the realtime channel announcing a body",
         post("/api/v1/realtime/ws", upgrade + "Content-Length: 16\r\n"), 400, 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawAnswer answer = rawExchange(server.origin(), server.authorityPem(), c.sent);
        ASSERT_FALSE(answer.head.isEmpty()) << "no answer before the body";
        EXPECT_EQ(answer.status(), c.status) << answer.head.toStdString();
        EXPECT_EQ(envelopeCode(answer.body), c.code);
        EXPECT_TRUE(answer.head.contains("Connection: close"));
    }
    // A body within the limit is read and answered as before, also on a
    // connection after a refused one.
    const QByteArray login = QJsonDocument(QJsonObject{{"email", kEmail},
                                                       {"password", "wrong"},
                                                       {"device_id", "D"},
                                                       {"device_os", "Linux"},
                                                       {"device_name", "n"}})
                                 .toJson(QJsonDocument::Compact);
    const RawAnswer answer = rawExchange(
        server.origin(), server.authorityPem(),
        post("/api/v1/auth/login",
             "X-Device-Id: D\r\nContent-Length: " + QByteArray::number(login.size()) + "\r\n") +
            login);
    EXPECT_EQ(answer.status(), 401);
    EXPECT_EQ(envelopeCode(answer.body), 20002);
    EXPECT_FALSE(signIn("DEVICE-A").accessToken.isEmpty());
}

// A refused request whose body the server read in full leaves the connection
// to the client, which closes it once it has read the refusal: closed first,
// it could cut a client that still counts itself sending, and an HTTP client
// sends the whole request again on such a close.
TEST_F(DevServerTest, ARefusedConnectionWhoseBodyIsThroughIsLeftForTheClientToClose) {
    QSslSocket socket;
    const RawAnswer answer =
        rawExchange(socket, server.origin(), server.authorityPem(),
                    "POST /api/v1/auth/login HTTP/1.1\r\nHost: localhost\r\nX-Padding: " +
                        QByteArray(70000, 'p') + "\r\n\r\n");
    ASSERT_EQ(answer.status(), 431) << answer.head.toStdString();
    EXPECT_TRUE(answer.head.contains("Connection: close"));
    // A second after the answer, the server has not closed.
    EXPECT_FALSE(QTest::qWaitFor(
        [&] {
            socket.readAll();
            return socket.state() != QAbstractSocket::ConnectedState;
        },
        1000))
        << socket.errorString().toStdString();
}

// The most memory the server ever held (VmHWM), in bytes; -1 when unknown.
qint64 peakMemoryOf(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// What a refused connection still reads of the body it announced goes into
// nothing as it arrives: sending it all does not grow the server, which cuts
// the connection once the allowance is through.
TEST_F(DevServerTest, TheBodyOfARefusedRequestIsDroppedAsItArrives) {
    const qint64 pid = server.processId();
    ASSERT_GT(pid, 0);
    const qint64 peakBefore = peakMemoryOf(pid);
    ASSERT_GT(peakBefore, 0);

    QSslSocket socket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromData(server.authorityPem(), QSsl::Pem));
    socket.setSslConfiguration(configuration);
    socket.connectToHostEncrypted(server.origin().host(), quint16(server.origin().port()));
    ASSERT_TRUE(socket.waitForEncrypted(5000));
    socket.write(
        "POST /api/v1/auth/login HTTP/1.1\r\nHost: localhost\r\n"
        "Content-Length: 300000000\r\n\r\n");
    QByteArray answer;
    const QByteArray chunk(1 << 20, '{');
    // More than the server reads before it cuts the connection.
    for (int sent = 0; sent < 80 && socket.state() == QAbstractSocket::ConnectedState; ++sent) {
        socket.write(chunk);
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(5000)) {
        }
        answer += socket.readAll();
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        10000))
        << "the server did not cut the connection";
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 413")) << answer.left(100).toStdString();
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer's quarantine keeps freed chunks: the peak counts all the server dropped.
    const qint64 grown = peakMemoryOf(pid) - peakBefore;
    EXPECT_LT(grown, 16 << 20) << "the server grew by " << (grown >> 20) << " MiB";
#endif
}

TEST_F(DevServerTest, OneServerPerFolderAndStopEndsIt) {
    // A second server on the folder refuses to start and names the first.
    const DevServerProcess::Outcome second = server.run({"serve"});
    EXPECT_EQ(second.exitCode, 3);
    EXPECT_TRUE(second.err.contains(server.origin().toString())) << second.err.toStdString();
    const DevServerProcess::Outcome status = server.run({"status"});
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_EQ(status.out, server.origin().toString());

    EXPECT_EQ(server.run({"stop"}).exitCode, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !server.isRunning(); }, 10000));
    EXPECT_EQ(server.run({"status"}).exitCode, 1);
    EXPECT_FALSE(QFile::exists(statePath("address")));
    // Stopping what does not run is no error.
    EXPECT_EQ(server.run({"stop"}).exitCode, 0);

    // After a SIGKILL the lock it left does not keep a new server out.
    ASSERT_TRUE(server.start());
    server.kill();
    EXPECT_EQ(server.run({"status"}).exitCode, 1);
    ASSERT_TRUE(server.start());
}

TEST_F(DevServerTest, ItsAuthorityVouchesForLoopbackNamesOnlyAndForAYear) {
    expectConstrainedAuthority(statePath());
}

// A folder from an earlier version holds an authority without constraints,
// good for ten years: the server makes a new one instead of signing with it.
TEST(DevServerFolderTest, AnAuthorityWithoutConstraintsIsMadeAgain) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = home.filePath("state");
    ASSERT_TRUE(QDir().mkpath(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    const Certificate old =
        makeCertificate(key.get(), nullptr, nullptr, "old authority", nullptr, 3650, true);
    const QByteArray oldPem = pemOf(old.get());
    for (const auto& [name, bytes] :
         {std::pair{"ca.pem", oldPem}, {"ca-key.pem", pemOf(key.get())}}) {
        QFile file(folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    DevServerProcess server(folder);
    ASSERT_FALSE(server.addAccount(kEmail).isEmpty());
    ASSERT_TRUE(server.start());
    EXPECT_NE(server.authorityPem(), oldPem);
    expectConstrainedAuthority(folder);
    // The server answers with a chain of the new authority.
    DevServerClient client(QSslCertificate::fromData(server.authorityPem(), QSsl::Pem));
    EXPECT_EQ(
        client.send(server.origin(), "GET", "/api/v1/app/latest-version?platform=linux").status,
        200);
}

TEST(DevServerFolderTest, AFolderOfOthersOrALinkIsRefusedAndAnOpenFolderMadePrivate) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // A folder open to others is made 0700 before anything is written.
    const QString open = home.filePath("open");
    ASSERT_TRUE(QDir().mkpath(open));
    ::chmod(QFile::encodeName(open).constData(), 0755);
    DevServerProcess server(open);
    EXPECT_FALSE(server.addAccount(kEmail).isEmpty());
    EXPECT_EQ(fileMode(open), 0700);

    // A symbolic link in place of the folder is refused; nothing is written
    // where it points.
    const QString target = home.filePath("target");
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_TRUE(QFile::link(target, home.filePath("link")));
    DevServerProcess linked(home.filePath("link"));
    const DevServerProcess::Outcome refused = linked.run({"add-account", kEmail});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(QDir(target).isEmpty());
}

}  // namespace
}  // namespace corvantile::test
