/*
 * Pins the log text and behaviour of two small sync types: each SyncTrigger's name and whether it
 * interrupts a backoff, and SyncServiceState's equality and description. The trigger test is
 * table-driven over eight cases, and the state tests pair values that differ in one part only, so
 * a renamed case or a payload field dropped from equality or from the text shows up as a mismatch.
 */
#include "Account/Sync/SyncServiceState.h"
#include "Account/Sync/SyncTrigger.h"

#include "support/QtPrinting.h"

#include <gtest/gtest.h>

using namespace corvantile;

namespace {

TEST(SyncTriggerTest, LogTextIsTheCaseNameAndOnlyThreeCutABackoffShort) {
    struct Case {
        SyncTrigger trigger;
        const char* name;
        bool interrupts;
    };
    // Only didLogin, networkDidRecover and manualUserRefresh are expected to cut a backoff short;
    // the other five rows must not.
    const Case cases[] = {
        {SyncTrigger::didLogin, "didLogin", true},
        {SyncTrigger::didBecomeActive, "didBecomeActive", false},
        {SyncTrigger::clipboardDidChange, "clipboardDidChange", false},
        {SyncTrigger::networkDidRecover, "networkDidRecover", true},
        {SyncTrigger::periodic, "periodic", false},
        {SyncTrigger::manualUserRefresh, "manualUserRefresh", true},
        {SyncTrigger::deviceSettingsChange, "deviceSettingsChange", false},
        {SyncTrigger::settingsDidChange, "settingsDidChange", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(syncTriggerName(c.trigger), QString::fromLatin1(c.name));
        // Streaming c.name labels a failing row by its case name.
        EXPECT_EQ(interruptsBackoff(c.trigger), c.interrupts) << c.name;
    }
}

TEST(SyncServiceStateTest, EqualOnlyWithTheSameCaseAndPayload) {
    using S = SyncServiceState;
    // A default-constructed state must equal idle().
    EXPECT_EQ(S(), S::idle());
    EXPECT_EQ(S::pushing("items"), S::pushing("items"));
    EXPECT_NE(S::pushing("items"), S::pulling("items"));
    EXPECT_NE(S::pushing("items"), S::pushing("groups"));
    EXPECT_EQ(S::backingOff(2, 5000), S::backingOff(2, 5000));
    EXPECT_NE(S::backingOff(2, 5000), S::backingOff(2, 5001));
    // Each pair changes one field, so equality must compare the case, the retry count and the next
    // retry time.
    EXPECT_NE(S::backingOff(1, 5000), S::backingOff(2, 5000));
    // idle differs even from a backingOff or pushing with zero or empty payload, so the case
    // itself takes part in equality.
    EXPECT_NE(S::idle(), S::backingOff(0, 0));
    EXPECT_NE(S::idle(), S::pushing(""));
}

TEST(SyncServiceStateTest, LogTextIsTheCaseWithItsLabelledPayload) {
    EXPECT_EQ(SyncServiceState::idle().description(), QStringLiteral("idle"));
    EXPECT_EQ(SyncServiceState::pushing("items").description(),
              QStringLiteral("pushing(resource: \"items\")"));
    EXPECT_EQ(SyncServiceState::pulling("items").description(),
              QStringLiteral("pulling(resource: \"items\")"));
    // The payload is printed with its labels and the resource in quotes; the large millisecond
    // value must appear in full digits.
    EXPECT_EQ(SyncServiceState::backingOff(2, 1700000120000).description(),
              QStringLiteral("backingOff(retryCount: 2, nextRetryAtMs: 1700000120000)"));
}

}  // namespace
