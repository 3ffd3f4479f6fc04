/*
 * Tests the service that turns realtime user notices into desktop notifications over D-Bus and
 * runs a periodic check for a required update. Each test gets a private bus: the fixture registers
 * a fake desktop notification service on one connection and gives the service another. It also
 * supplies stubbed version lookup, URL opening and site-URL building, and a manual continuous
 * clock that drives the update loop. Notices are posted through the default notification center,
 * and results are read from the fake's recorded notices, the model's settings and stored rows, and
 * the service's signals. settleBus flushes in-flight bus traffic before a test asserts that
 * something did not happen.
 */
#include "Account/Network/APITransportError.h"
#include "AppModel/AppModelTestSupport.h"
#include "AppModel/SystemNotificationService.h"
#include "Platform/NotificationCenter.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "support/FakeNotificationsService.h"
#include "support/PrivateDBus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace corvantile::test {
namespace {

TEST(SystemNotificationVersionTest, ComparesVersionsByNumber) {
    struct Case {
        const char* version;
        const char* than;
        bool newer;
    };
    // A leading v or V and surrounding spaces are ignored, and missing parts count as zero, so
    // "v1.2" is not newer than "1.2.0" but "1.2.1" is newer than "1.2". Parts compare as numbers,
    // so "1.10" is newer than "1.9". "1.2.x", "1..3" and "" are never newer here, "1.+2" beats
    // "1.1", "0.0.1" beats "", and a 20-digit part is not newer than "1".
    const QList<Case> cases{
        {"1.3", "1.2.9", true},    {"v1.2", "1.2.0", false}, {"1.2.0", "V1.2", false},
        {"1.10", "1.9", true},     {"1.9", "1.10", false},   {"1.2.1", "1.2", true},
        {"1.2.x", "1.2.0", false}, {"1.2.x", "1.2", false},  {" v2 ", "1.99", true},
        {"1..3", "1.3", false},    {"1.-1", "1.0", false},   {"1.+2", "1.1", true},
        {"", "0", false},          {"0.0.1", "", true},      {"99999999999999999999", "1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemNotificationService::isNewer(QString::fromUtf8(c.version),
                                                     QString::fromUtf8(c.than)),
                  c.newer)
            << c.version << " vs " << c.than;
    }
}

// A whole model and the service on a bus of the test's own, with a fake
// desktop notification service on it (unless a test leaves it out).
class SystemNotificationServiceTest : public AppModelFixture {
protected:
    // The service goes first, while the fake and the fixture's model it was built over still
    // exist.
    void TearDown() override {
        service.reset();
        fake.reset();
        AppModelFixture::TearDown();
    }

    // Builds the model if none exists and, unless told otherwise, registers the fake on a
    // "desktop" connection. The service gets a "program" connection or the bus passed in. The
    // client version is fixed at 1.2.9.
    SystemNotificationService& makeService(bool withDesktopService = true,
                                           std::optional<QDBusConnection> bus = std::nullopt) {
        if (!model) makeModel();
        if (withDesktopService) {
            fake = std::make_unique<FakeNotificationsService>(dbus.connect("desktop"));
            EXPECT_TRUE(fake->isRegistered());
        }
        SystemNotificationService::Environment env;
        env.bus = bus ? *bus : dbus.connect("program");
        programBus = env.bus;
        env.continuousClock = continuousClock;
        env.clientAppVersion = [] { return QStringLiteral("1.2.9"); };
        // Each version lookup is counted. With latest unset it throws a transport error, which is
        // how a failed request is simulated.
        env.latestVersion = [this]() -> QCoro::Task<LatestVersionDTO> {
            ++versionRequests;
            if (!latest) throw APITransportError::of(APITransportError::Kind::invalidBaseURL);
            co_return *latest;
        };
        env.openURL = [this](const QUrl& url) { opened.append(url); };
        env.sitePageURL = [](const QString& path) -> std::optional<QUrl> {
            return QUrl(QStringLiteral("https://corvantile.test") + path);
        };
        service = std::make_shared<SystemNotificationService>(*model, env);
        // The model holds the same shared service, so model setting changes reach it.
        model->setSystemNotificationService(service);
        return *service;
    }

    void post(const QString& title, const QString& body = {}, const QString& link = {},
              const QString& type = {}, const QString& version = {}) {
        // All five fields are always sent, with the empty ones included.
        NotificationCenter::defaultCenter().post(NotificationName::realtimeUserNotification,
                                                 {{"title", title},
                                                  {"body", body},
                                                  {"link", link},
                                                  {"type", type},
                                                  {"version", version}});
    }

    // Waits up to 5 s for the fake to have recorded at least count notices.
    bool waitForNotices(int count) {
        return waitFor([&] { return fake->notices().size() >= count; }, 5000);
    }
    // Lets the bus deliver what is in flight. A call from the program's
    // connection to the desktop's service is answered after the calls the
    // program made before it, and its answer reaches this thread after what
    // the desktop sent the program before; the bus keeps each sender's order.
    void settleBus() {
        ASSERT_TRUE(programBus.has_value());
        // Nothing travels on a connection that never came up.
        if (!programBus->isConnected()) {
            drainEvents();
            return;
        }
        const QDBusMessage call = QDBusMessage::createMethodCall(
            SystemNotificationService::serviceName, SystemNotificationService::servicePath,
            SystemNotificationService::serviceName, QStringLiteral("GetCapabilities"));
        // Checking count() first covers an answer that arrived before the spy was attached.
        QDBusPendingCallWatcher witness(programBus->asyncCall(call));
        QSignalSpy answered(&witness, &QDBusPendingCallWatcher::finished);
        ASSERT_TRUE(answered.count() > 0 || answered.wait(5000));
        drainEvents();
    }

    // Builds a "linux" answer with an empty third field; force defaults to 1. The tests show that
    // a force of 0 or none makes the version not required.
    static LatestVersionDTO required(const QString& version, std::optional<qint64> force = 1) {
        return LatestVersionDTO{QStringLiteral("linux"), version, QString(), force};
    }

    PrivateDBus dbus;
    std::optional<QDBusConnection> programBus;
    std::unique_ptr<FakeNotificationsService> fake;
    std::shared_ptr<SystemNotificationService> service;
    std::optional<LatestVersionDTO> latest;
    int versionRequests = 0;
    QList<QUrl> opened;
};

TEST_F(SystemNotificationServiceTest, ANoticeIsShownWithItsTextsLinkActionAndSound) {
    ASSERT_TRUE(dbus.isRunning());
    makeModel().setSystemNotificationsEnabled(true);
    // A notice with a link gets a "default" action and a sound hint. The one without a link gets
    // an empty body and no actions.
    makeService().start();
    post("标题", "正文", "/notice/1");
    post("仅标题");
    ASSERT_TRUE(waitForNotices(2));
    const auto& first = fake->notices()[0];
    EXPECT_EQ(first.appName, "Corvantile");
    EXPECT_EQ(first.summary, "标题");
    EXPECT_EQ(first.body, "正文");
    EXPECT_TRUE(first.actions.contains("default"));
    EXPECT_TRUE(first.hints.contains("sound-name"));
    const auto& second = fake->notices()[1];
    EXPECT_EQ(second.body, "");
    EXPECT_TRUE(second.actions.isEmpty());
}

// The notification server may read a body as markup: a server notice's
// tags and entities reach it escaped, so they show as written and load
// nothing. The summary is plain text by the protocol and goes as it is.
TEST_F(SystemNotificationServiceTest, ANoticesBodyReachesTheServerEscaped) {
    ASSERT_TRUE(dbus.isRunning());
    makeModel().setSystemNotificationsEnabled(true);
    makeService().start();
    post("<b>x</b> & y", "<b>x</b> & <img src=\"file:///etc/hostname\"> 正文");
    ASSERT_TRUE(waitForNotices(1));
    const auto& notice = fake->notices()[0];
    // Only the body is escaped: & becomes &amp;, < and > become &lt; and &gt;, and " becomes
    // &quot;.
    EXPECT_EQ(notice.summary, "<b>x</b> & y");
    EXPECT_EQ(notice.body,
              "&lt;b&gt;x&lt;/b&gt; &amp; &lt;img src=&quot;file:///etc/hostname&quot;&gt; 正文");
}

TEST_F(SystemNotificationServiceTest, ClicksOpenBothKindsOfLinkAndNothingWithoutOne) {
    makeModel().setSystemNotificationsEnabled(true);
    makeService().start();
    QSignalSpy delivered(service.get(), &SystemNotificationService::delivered);
    post("站内", {}, "/download.html");
    post("网页", {}, "https://example.org/a?b=1");
    post("无链接");
    ASSERT_TRUE(waitFor([&] { return delivered.count() == 3; }, 5000));
    // Every notice is clicked, but only the two with links open anything.
    for (const auto& notice : fake->notices()) fake->click(notice.id);
    // Another program's notice, and an action that is not the default one.
    fake->click(999);
    fake->click(fake->notices()[0].id, "other");
    ASSERT_TRUE(waitFor([&] { return opened.size() >= 2; }, 5000));
    // Settling lets the stray clicks be handled, so the exact comparison also proves they opened
    // nothing. A site path is joined onto the site page URL, and an absolute link opens as given.
    settleBus();
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("https://corvantile.test/download.html"),
                                   QUrl("https://example.org/a?b=1")}));
}

TEST_F(SystemNotificationServiceTest, SettingOffShowsNothingButRecordsAnAnnouncedVersion) {
    makeModel().setSystemNotificationsEnabled(false);
    makeService().start();
    // An app_update notice's version is recorded even with the setting off. No version request is
    // made and the update loop never starts.
    post("新版本", "", "", "app_update", "1.4");
    post("普通通知");
    settleBus();
    EXPECT_TRUE(fake->notices().isEmpty());
    EXPECT_EQ(model->lastForceUpdateNotifiedVersion(), "1.4");
    EXPECT_EQ(row("force_update_notified_version"), std::optional<QString>("1.4"));
    EXPECT_EQ(versionRequests, 0);
    EXPECT_FALSE(service->isForceUpdateLoopRunning());
}

TEST_F(SystemNotificationServiceTest, AnEmptyTitleShowsNothing) {
    makeModel().setSystemNotificationsEnabled(true);
    makeService().start();
    QSignalSpy delivered(service.get(), &SystemNotificationService::delivered);
    post("", "正文", "/x");
    post("后一条");
    // The empty-title notice is dropped while the next one shows. Settling first makes sure no
    // late second notice is missed by the size check.
    ASSERT_TRUE(waitForNotices(1));
    settleBus();
    ASSERT_EQ(fake->notices().size(), 1);
    EXPECT_EQ(fake->notices()[0].summary, "后一条");
}

TEST_F(SystemNotificationServiceTest, ARequiredVersionIsAnnouncedOnceAlsoAcrossRestarts) {
    // 1.3 is newer than the client's 1.2.9 and is required, so the first check announces it and
    // stores the version.
    latest = required("1.3");
    makeModel().setSystemNotificationsEnabled(true);
    makeService();
    QSignalSpy checked(service.get(), &SystemNotificationService::forceUpdateChecked);
    service->start();
    ASSERT_TRUE(waitFor([&] { return checked.count() == 1; }, 5000));
    ASSERT_TRUE(waitForNotices(1));
    EXPECT_EQ(fake->notices()[0].summary, "Corvantile 有需要更新的新版本 v1.3");
    EXPECT_EQ(fake->notices()[0].body,
              "当前版本 v1.2.9 需要升级后才能继续使用全部功能，点击前往下载。");
    EXPECT_TRUE(fake->notices()[0].actions.contains("default"));
    EXPECT_EQ(row("force_update_notified_version"), std::optional<QString>("1.3"));

    // Six hours later the check runs again and stays silent.
    continuousClock.advance(SystemNotificationService::forceUpdateIntervalMs);
    ASSERT_TRUE(waitFor([&] { return checked.count() == 2; }, 5000));
    // The second check still asks for the latest version but stays silent, because 1.3 was already
    // recorded.
    EXPECT_EQ(versionRequests, 2);

    // A restart: a new model over the same store, a new service.
    service.reset();
    fake.reset();
    model.reset();
    makeModel().setSystemNotificationsEnabled(true);
    makeService();
    QSignalSpy checkedAgain(service.get(), &SystemNotificationService::forceUpdateChecked);
    service->start();
    ASSERT_TRUE(waitFor([&] { return checkedAgain.count() == 1; }, 5000));
    settleBus();
    // The new model reads the stored version, so the same required version stays silent after a
    // restart.
    EXPECT_TRUE(fake->notices().isEmpty());

    // A newer required version is announced.
    latest = required("1.4");
    continuousClock.advance(SystemNotificationService::forceUpdateIntervalMs);
    ASSERT_TRUE(waitForNotices(1));
    EXPECT_EQ(fake->notices()[0].summary, "Corvantile 有需要更新的新版本 v1.4");
}

TEST_F(SystemNotificationServiceTest, VersionsThatAreNotRequiredOrNotNewerAnnounceNothing) {
    // None of these is announced: the same version, the same version with a v and a trailing zero,
    // force 0, force missing, an empty version, and a failed request.
    const QList<std::optional<LatestVersionDTO>> answers{
        required("1.2.9"), required("v1.2.9.0"), required("1.5", 0), required("1.5", std::nullopt),
        required(""),      std::nullopt /* the request fails */};
    makeModel().setSystemNotificationsEnabled(true);
    makeService();
    QSignalSpy checked(service.get(), &SystemNotificationService::forceUpdateChecked);
    latest = answers[0];
    service->start();
    for (int i = 0; i < answers.size(); ++i) {
        if (i > 0) {
            latest = answers[i];
            // Each answer is set before the clock moves one interval, so check i + 1 sees
            // answers[i].
            continuousClock.advance(SystemNotificationService::forceUpdateIntervalMs);
        }
        ASSERT_TRUE(waitFor([&] { return checked.count() == i + 1; }, 5000)) << i;
    }
    settleBus();
    EXPECT_TRUE(fake->notices().isEmpty());
    EXPECT_EQ(model->lastForceUpdateNotifiedVersion(), "");
}

TEST_F(SystemNotificationServiceTest, SwitchingOffStopsTheLoopAndOnStartsANewCheck) {
    latest = required("1.3");
    makeModel().setSystemNotificationsEnabled(true);
    makeService();
    QSignalSpy checked(service.get(), &SystemNotificationService::forceUpdateChecked);
    service->start();
    ASSERT_TRUE(waitFor([&] { return checked.count() == 1; }, 5000));
    model->setSystemNotificationsEnabled(false);
    EXPECT_FALSE(service->isForceUpdateLoopRunning());
    // Two intervals pass while the setting is off, and no further request is made.
    continuousClock.advance(2 * SystemNotificationService::forceUpdateIntervalMs);
    settleBus();
    EXPECT_EQ(versionRequests, 1);

    // On again: a check at once, silent for the version already announced.
    model->setSystemNotificationsEnabled(true);
    ASSERT_TRUE(waitFor([&] { return checked.count() == 2; }, 5000));
    EXPECT_EQ(versionRequests, 2);
    settleBus();
    // Only the first announcement exists: the check made on switching back on finds 1.3 already
    // recorded.
    EXPECT_EQ(fake->notices().size(), 1);
}

TEST_F(SystemNotificationServiceTest, AnAnsweringServiceCountsAsAllowedAMissingOneAsDenied) {
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present);
        service.reset();
        fake.reset();
        makeModel().setSystemNotificationsEnabled(true);
        // Permission is checked on start and again on refreshPermission(). An answering fake
        // counts as allowed and its absence as denied, whatever the stored flag was.
        model->setSystemNotifPermissionDenied(!present);
        makeService(present);
        QSignalSpy permission(service.get(), &SystemNotificationService::permissionChecked);
        service->start();
        ASSERT_TRUE(waitFor([&] { return permission.count() == 1; }, 10000));
        EXPECT_EQ(model->systemNotifPermissionDenied(), !present);
        // Without a service a notice fails quietly.
        post("标题");
        settleBus();
        service->refreshPermission();
        ASSERT_TRUE(waitFor([&] { return permission.count() == 2; }, 10000));
        EXPECT_EQ(model->systemNotifPermissionDenied(), !present);
    }
}

TEST_F(SystemNotificationServiceTest, WithoutABusTheServiceStaysInert) {
    makeModel().setSystemNotificationsEnabled(true);
    SystemLog::Capture capture;
    // The connection points at a socket path that does not exist, so it never comes up and
    // settleBus only drains events.
    makeService(false, QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                     QStringLiteral("no-bus")));
    service->start();
    post("标题", {}, {}, "app_update", "9.9");
    service->enable();
    service->refreshPermission();
    settleBus();
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
    // Start, an app_update notice, enable and refreshPermission together log the no-bus line only
    // once. The service stays inactive, requests no version and records nothing.
    EXPECT_EQ(capture.count(SystemNotificationService::noBusLogLine), 1);
    EXPECT_FALSE(service->isActive());
    EXPECT_EQ(versionRequests, 0);
    EXPECT_EQ(model->lastForceUpdateNotifiedVersion(), "");
}

}  // namespace
}  // namespace corvantile::test
