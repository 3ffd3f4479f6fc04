// The account server refuses a sign-in whose address or password is longer
// than any real one before it derives anything or counts a failure for it.

#include "Platform/Clock.h"
#include "devserver/ServerContract.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

namespace corvantile::sign_in_bounds_test {
namespace {

using server::ContractRequest;
using server::ServerContract;

// Sends one sign-in for DEVICE-1 straight to the contract's handler and returns the envelope's
// code, or -1 when the answer carries no integer code.
qint64 signInCode(ServerContract& contract, const QString& email, const QString& password) {
    ContractRequest request;
    request.method = "POST";
    request.route = QStringLiteral("auth/login");
    request.path = QStringLiteral("/api/v1/auth/login");
    request.headers = {{"X-Device-Id", "DEVICE-1"}};
    request.body = QJsonDocument(QJsonObject{{"email", email},
                                             {"password", password},
                                             {"device_id", "DEVICE-1"},
                                             {"device_os", "Linux"},
                                             {"device_name", "test"}})
                       .toJson(QJsonDocument::Compact);
    return QJsonDocument::fromJson(contract.handle(request).body)
        .object()
        .value("code")
        .toInteger(-1);
}

// An address of `length` characters, ending in "@example.com".
QString address(qsizetype length) {
    // The length includes the 12-character domain, so it must be at least 12. Every call here
    // passes 254 or more; 254 gives 242 'a's followed by the domain.
    const QString domain = QStringLiteral("@example.com");
    return QString(length - domain.size(), u'a') + domain;
}

TEST(SignInBoundsTest, AnOverlongAddressOrPasswordIsRefusedAsInvalid) {
    ManualClock clock;
    ServerContract::Options options;
    options.passwordHashIterations = 1000;
    ServerContract contract(clock, options);
    // The account sits exactly at both limits, a 254-character address and a 1024-character
    // password, so the refused cases are one character or more past them.
    const QString longest = address(254);
    contract.addAccount(longest, QString(1024, u'p'));

    struct Case {
        const char* name;
        QString email;
        QString password;
        qint64 code;
    };
    // 0 signs in, 20002 is a wrong password, 40000 an invalid request. The last case pairs an
    // overlong password with a short address.
    const std::vector<Case> cases = {
        {"the longest address, its password", longest, QString(1024, u'p'), 0},
        {"the longest address, a wrong password", longest, QString(1024, u'q'), 20002},
        {"an address of 255 characters", address(255), QStringLiteral("pw"), 40000},
        {"an address of 64 KiB", address(64 * 1024), QStringLiteral("pw"), 40000},
        {"a password of 1025 characters", longest, QString(1025, u'p'), 40000},
        {"a password of 64 KiB", QStringLiteral("a@example.com"), QString(64 * 1024, u'p'), 40000},
    };
    // All cases share one contract and run in order, so the wrong password has been counted once
    // before the overlong cases.
    for (const Case& c : cases) {
        EXPECT_EQ(signInCode(contract, c.email, c.password), c.code) << c.name;
    }
}

}  // namespace
}  // namespace corvantile::sign_in_bounds_test
