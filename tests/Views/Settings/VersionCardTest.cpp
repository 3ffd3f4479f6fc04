// The version card: the comparison of version strings, and the check against
// the account server on 127.0.0.1 (newer, same, empty answer, server down).
#include "Account/Auth/KeychainStore.h"
#include "Account/Network/APIClient.h"
#include "Account/Network/AppAPI.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"
#include "Platform/SystemLog.h"
#include "Views/Settings/CardRows.h"
#include "Views/Settings/VersionCard.h"
#include "support/FakeServer.h"
#include "support/RequestWitness.h"
#include "support/Screenshots.h"

#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace corvantile::test {
// This file's own helpers, apart from those of the files compiled with it.
namespace version_card_test {

// compareVersion returns -1, 0 or 1; the second expectation checks that swapping the arguments
// negates the result.
TEST(VersionCardCompareTest, ComparesVersionsPartByPartAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Missing parts count as 0 ("1.2" equals "1.2.0"), parts compare as numbers (9 < 10), a part
    // without digits reads 0 ("abc" equals "0"), and a leading "v" or "V" is dropped.
    const Case cases[] = {
        {"1.2", "1.2.0", 0},     {"1.9", "1.10", -1},
        {"2", "1.99.99", 1},     {"", "", 0},
        {"abc", "0", 0},         {"v1.4.2", "1.4.2", 0},
        {"1.4.2.0", "1.4.2", 0}, {"1.5", "1.4.9", 1},
        {"1.4.2", "1.4.10", -1}, {"V2.0", "2", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VersionCard::compareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(VersionCard::compareVersion(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

// Each piece gives its leading ASCII digits, or 0 when it has none; empty pieces such as the
// middle of "1..2" are dropped rather than read as 0.
TEST(VersionCardCompareTest, PartsReadLeadingDigitsOfEachPiece) {
    EXPECT_EQ(VersionCard::parts("v2.0.1"), (QList<qint64>{2, 0, 1}));
    EXPECT_EQ(VersionCard::parts("1.2.3-beta"), (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(VersionCard::parts("1.x.4"), (QList<qint64>{1, 0, 4}));
    EXPECT_EQ(VersionCard::parts("1..2"), (QList<qint64>{1, 2}));
    EXPECT_EQ(VersionCard::parts("."), QList<qint64>{});
    EXPECT_EQ(VersionCard::parts(""), QList<qint64>{});
    // Too large for 64 bits, and digits outside ASCII: 0.
    EXPECT_EQ(VersionCard::parts("99999999999999999999.1"), (QList<qint64>{0, 1}));
    EXPECT_EQ(VersionCard::parts(QString::fromUtf8("١.2")), (QList<qint64>{0, 2}));
    // Only "v", "V" and blanks are trimmed.
    EXPECT_EQ(VersionCard::parts("\t1.2"), (QList<qint64>{0, 2}));
}

// Blanks and a lowercase "v" are trimmed before "v" is prefixed; an uppercase "V" stays, giving
// "vV1.4".
TEST(VersionCardCompareTest, LabelsPutALowerCaseVInFront) {
    EXPECT_EQ(VersionCard::versionLabel("1.4.2"), QString("v1.4.2"));
    EXPECT_EQ(VersionCard::versionLabel(" \tv1.4.2 "), QString("v1.4.2"));
    EXPECT_EQ(VersionCard::versionLabel("V1.4"), QString("vV1.4"));
}

// Wires the card's environment to the fake server through a real APIClient, builds site links on
// example.test only while siteConfigured holds, and records opened URLs instead of opening them.
class VersionCardTest : public ::testing::Test {
protected:
    void SetUp() override { useViewFonts(); }

    std::unique_ptr<VersionCard> makeCard(const QString& running) {
        VersionCard::Environment env;
        // Asked with the card's own platform, which the first test sees as the query
        // "platform=linux".
        env.latestVersion = [this] {
            return AppAPI::latestVersion(VersionCard::platform, *client);
        };
        env.clientAppVersion = [running] { return running; };
        // Returning std::nullopt makes the site button open nothing, as the end of the first test
        // shows.
        env.sitePageURL = [this](const QString& path) -> std::optional<QUrl> {
            if (!siteConfigured) return std::nullopt;
            return QUrl("https://example.test" + path);
        };
        env.openURL = [this](const QUrl& url) { opened << url; };
        auto card = std::make_unique<VersionCard>(std::move(env));
        card->resize(440, card->sizeHint().height());
        return card;
    }

    void answer(const QString& version) {
        server.setAnswer(
            "app/latest-version",
            FakeServer::Answer::envelope(0, "ok",
                                         QJsonObject{{"platform", "linux"},
                                                     {"version", version},
                                                     {"download_url", "/download.html"}}));
    }

    // Shows the card (which starts a check) and waits for the check's end.
    static void showAndWait(VersionCard& card) {
        // The spy is made before show so that a check which ends quickly is still caught.
        QSignalSpy finished(&card, &VersionCard::checkFinished);
        card.show();
        ASSERT_TRUE(finished.wait(10'000));
    }

    // Captures what the card logs, so tests can check that a failure writes its code and not the
    // server's text.
    SystemLog::Capture log;
    ManualClock clock;
    FakeServer server{clock};
    InMemorySecretStore secrets;
    KeychainStore keychain{"com.corvantile.auth", secrets};
    std::unique_ptr<APIClient> client = server.makeClient(keychain, clock);
    bool siteConfigured = true;
    QList<QUrl> opened;
};

// 1.4.10 is newer than 1.4.2 because the third parts compare as numbers, 10 against 2.
TEST_F(VersionCardTest, ANewerVersionShowsTheOrangeBadgeAndTheUpdateButton) {
    answer("1.4.10");
    auto card = makeCard("1.4.2");
    showAndWait(*card);
    const auto sent = server.requests("app/latest-version");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].query.toString(), QString("platform=linux"));
    // The check goes out without an Authorization header.
    EXPECT_FALSE(sent[0].header("Authorization").has_value());
    EXPECT_EQ(card->currentVersionText()->text(), QString("v1.4.2"));
    EXPECT_EQ(card->latestVersionText()->text(), QString("v1.4.10"));
    EXPECT_EQ(card->badge()->text(), QString("有新版本"));
    EXPECT_EQ(card->badge()->tone(), CardTone::orange);
    EXPECT_TRUE(card->updateButton()->isVisible());
    saveScreenshot(*card, "settings-version-newer");

    // The update button opens the resolved download page, the site button the site root "/".
    QTest::mouseClick(card->updateButton(), Qt::LeftButton);
    QTest::mouseClick(card->siteButton(), Qt::LeftButton);
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("https://example.test/download.html"),
                                   QUrl("https://example.test/")}));
    siteConfigured = false;
    QTest::mouseClick(card->siteButton(), Qt::LeftButton);
    EXPECT_EQ(opened.size(), 2);
}

TEST_F(VersionCardTest, TheSameVersionInAnyFormIsCurrentAndOfferNoButton) {
    for (const QString& version : {QString("v1.4.2"), QString("1.4.2.0"), QString("1.4.9")}) {
        answer(version);
        auto card = makeCard(version == "1.4.9" ? "1.5" : "1.4.2");
        showAndWait(*card);
        EXPECT_EQ(card->badge()->text(), QString("已是最新")) << version.toStdString();
        EXPECT_EQ(card->badge()->tone(), CardTone::green);
        EXPECT_FALSE(card->updateButton()->isVisible());
        EXPECT_EQ(card->latestVersionText()->text(), VersionCard::versionLabel(version));
    }
}

TEST_F(VersionCardTest, AnEmptyAnswerKeepsTheLineAndAFailureIsLoggedByItsCodeOnly) {
    answer("");
    auto card = makeCard("1.4.2");
    showAndWait(*card);
    // With no answer before it, an empty answer shows the dash.
    EXPECT_EQ(card->latestVersionText()->text(), QString("—"));

    answer("1.4.10");
    // Hiding then showing starts a fresh check each time; an empty answer after a real one keeps
    // the earlier version.
    card->hide();
    showAndWait(*card);
    EXPECT_EQ(card->latestVersionText()->text(), QString("v1.4.10"));
    answer("");
    card->hide();
    showAndWait(*card);
    EXPECT_EQ(card->latestVersionText()->text(), QString("v1.4.10"));

    // The server refuses with a text of its own: only the code is logged,
    // and the earlier answer stays.
    server.setAnswer("app/latest-version",
                     FakeServer::Answer::envelope(50000, "secret server text", {}, 500));
    card->hide();
    showAndWait(*card);
    EXPECT_EQ(card->latestVersionText()->text(), QString("v1.4.10"));
    // Code 50000 is logged as "auth-50000"; the server's own message never reaches the log.
    EXPECT_TRUE(log.contains("SettingsView.checkLatestVersion failed: auth-50000"))
        << log.lines().join("\n").toStdString();
    EXPECT_FALSE(log.contains("secret server text"));
}

TEST_F(VersionCardTest, AFailingServerShowsCheckingThenTheDash) {
    // The answer is held back, then comes as a gateway's page, not JSON.
    server.setAnswer("app/latest-version",
                     FakeServer::Answer::raw(502, "<html>bad gateway</html>", "text/html").held());
    auto card = makeCard("1.4.2");
    card->show();
    // While the answer is held the card shows it is checking.
    EXPECT_TRUE(card->isCheckingUpdate());
    EXPECT_EQ(card->latestVersionText()->text(), QString("检查中…"));
    ASSERT_TRUE(server.waitForRequests("app/latest-version", 1));
    // A second show while checking asks nothing more.
    card->hide();
    card->show();
    passEarlierRequests(*client);
    EXPECT_EQ(server.requests("app/latest-version").size(), 1);
    saveScreenshot(*card, "settings-version-checking");

    QSignalSpy finished(card.get(), &VersionCard::checkFinished);
    // One held answer is released; a 502 HTML page counts as a failure, so the dash returns and
    // the page body stays out of the log.
    EXPECT_EQ(server.releaseHeld(), 1);
    ASSERT_TRUE(finished.wait(10'000));
    EXPECT_FALSE(card->isCheckingUpdate());
    EXPECT_EQ(card->latestVersionText()->text(), QString("—"));
    EXPECT_FALSE(card->updateButton()->isVisible());
    EXPECT_TRUE(log.contains("SettingsView.checkLatestVersion failed: "));
    EXPECT_FALSE(log.contains("bad gateway"));
}

}  // namespace version_card_test
}  // namespace corvantile::test
