/*
 * Tests how DeviceInfo derives a device id: a hash of the machine-id file's contents when that
 * file holds a usable id, else a hash of a MAC address from an injectable source, else a random
 * uppercase UUID that is read and written through injected persistence callbacks. The path, MAC
 * source and persistence are static hooks shared by the whole process, so the fixture points them
 * at a file that does not exist, no MAC and no persistence before each test, and restores the
 * defaults after it. FakeSettings stands in for the settings table, counts its calls and can make
 * them throw. The last test uses deviceId() without the fixture and expects the same value on
 * repeated calls.
 */
#include "Models/DeviceInfo.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QRegularExpression>

#include <stdexcept>

using namespace corvantile;

namespace {

bool isUppercaseUuid(const QString& id) {
    // Compiled once; it accepts only uppercase hex in 8-4-4-4-12 groups, so a lowercase or braced
    // UUID fails.
    static const QRegularExpression shape(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return shape.match(id).hasMatch();
}

// A settings table with switches to make its calls fail.
struct FakeSettings {
    // Keys are joined as userId + '/' + key, so the id stored for user "local" sits at
    // "local/device_id", which the tests read and write directly.
    QMap<QString, QString> rows;  // "userId/key" -> value
    bool failReads = false;
    bool failWrites = false;
    // Both counters go up before the failure switches are checked, so a call that throws is still
    // counted.
    int reads = 0;
    int writes = 0;

    void install() {
        // The lambdas capture this; TearDown clears the hooks so no later test calls into an
        // instance that has gone out of scope.
        DeviceInfo::setPersistence(
            [this](const QString& key, const QString& userId) -> std::optional<QString> {
                ++reads;
                if (failReads) throw std::runtime_error("read failed");
                const auto it = rows.constFind(userId + '/' + key);
                // A missing row gives nullopt, which differs from a stored empty string (see
                // FallbackIsKeptInTheLocalSetting).
                if (it == rows.cend()) return std::nullopt;
                return *it;
            },
            [this](const QString& key, const QString& value, const QString& userId) {
                ++writes;
                if (failWrites) throw std::runtime_error("write failed");
                rows.insert(userId + '/' + key, value);
            });
    }
};

}  // namespace

class DeviceInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A path that does not exist keeps the host's real machine id out of the tests; with no
        // MAC and no persistence each computation falls through to a random UUID.
        DeviceInfo::setMachineIdPath(m_dir.filePath(QStringLiteral("missing-machine-id")));
        DeviceInfo::setMacAddressSource([] { return std::optional<QString>(); });
        DeviceInfo::setPersistence({}, {});
    }
    void TearDown() override {
        // Tests outside this fixture, such as DeviceInfoCacheTest, then read the host's own file
        // again.
        DeviceInfo::setMachineIdPath(QStringLiteral("/etc/machine-id"));
        DeviceInfo::setMacAddressSource({});
        DeviceInfo::setPersistence({}, {});
    }
    // ASSERT_TRUE here returns only from this helper, not from the calling test.
    void writeMachineId(const QByteArray& content) {
        const QString path = m_dir.filePath(QStringLiteral("machine-id"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        DeviceInfo::setMachineIdPath(path);
    }

    test::TempDir m_dir;
};

TEST_F(DeviceInfoTest, MachineIdIsHashedNeverExposed) {
    FakeSettings settings;
    settings.install();
    // The trailing newline is not part of the hash input: the id equals the hash of the 32
    // characters alone.
    writeMachineId("0123456789abcdef0123456789abcdef\n");
    const QString id = DeviceInfo::computeDeviceId();
    EXPECT_TRUE(isUppercaseUuid(id)) << id.toStdString();
    EXPECT_EQ(id, DeviceInfo::hashedIdentifier("0123456789abcdef0123456789abcdef"));
    // The id must not be the machine id merely regrouped: with the dashes removed it must differ
    // from the raw value even ignoring case.
    EXPECT_FALSE(QString(id).remove('-').compare(QStringLiteral("0123456789abcdef0123456789abcdef"),
                                                 Qt::CaseInsensitive) == 0);
    EXPECT_EQ(DeviceInfo::computeDeviceId(),
              DeviceInfo::hashedIdentifier("0123456789abcdef0123456789abcdef"));
    // With a machine id found, the persistence fallback is never read or written.
    EXPECT_EQ(settings.reads + settings.writes, 0);  // no fallback consulted
}

TEST_F(DeviceInfoTest, MacAddressIsHashedWhenThereIsNoMachineId) {
    // This content counts as no machine id, so the MAC source is used.
    writeMachineId("uninitialized\n");
    DeviceInfo::setMacAddressSource(
        [] { return std::optional<QString>(QStringLiteral("02:42:ac:11:00:02")); });
    const QString id = DeviceInfo::computeDeviceId();
    EXPECT_EQ(id, DeviceInfo::hashedIdentifier("02:42:ac:11:00:02"));
    EXPECT_TRUE(isUppercaseUuid(id));
    EXPECT_NE(id, DeviceInfo::hashedIdentifier("02:42:ac:11:00:03"));
}

TEST_F(DeviceInfoTest, WithoutStoreEachComputationIsANewUuidAndNothingIsWritten) {
    const QString a = DeviceInfo::computeDeviceId();
    const QString b = DeviceInfo::computeDeviceId();
    EXPECT_TRUE(isUppercaseUuid(a) && isUppercaseUuid(b));
    EXPECT_NE(a, b);
}

TEST_F(DeviceInfoTest, FallbackIsKeptInTheLocalSetting) {
    FakeSettings settings;
    settings.install();
    const QString first = DeviceInfo::computeDeviceId();
    EXPECT_TRUE(isUppercaseUuid(first));
    EXPECT_EQ(settings.rows.value(QStringLiteral("local/device_id")), first);
    // The next start reads the same value back.
    EXPECT_EQ(DeviceInfo::computeDeviceId(), first);
    EXPECT_EQ(settings.writes, 1);
    // A stored value is used as it is, even an empty one.
    settings.rows.insert(QStringLiteral("local/device_id"), QString());
    EXPECT_EQ(DeviceInfo::computeDeviceId(), QString());
}

TEST_F(DeviceInfoTest, FailingSettingCallsStillGiveAnId) {
    FakeSettings settings;
    settings.failReads = true;
    settings.failWrites = true;
    settings.install();
    // The read throws and counts as no value, the write throws and is counted (writes becomes 1),
    // yet an id is still returned.
    const QString id = DeviceInfo::computeDeviceId();
    EXPECT_TRUE(isUppercaseUuid(id));
    EXPECT_EQ(settings.writes, 1);
    // A failed read counts as no value: a new id is written.
    settings.failWrites = false;
    const QString second = DeviceInfo::computeDeviceId();
    // The read still fails, so a fresh id is generated and this time the write lands in the table.
    EXPECT_EQ(settings.rows.value(QStringLiteral("local/device_id")), second);
}

TEST(DeviceInfoCacheTest, DeviceIdIsStableForTheProcess) {
    // No fixture here, so the default hooks apply; only non-emptiness and stability across calls
    // are checked.
    const QString id = DeviceInfo::deviceId();
    EXPECT_FALSE(id.isEmpty());
    EXPECT_EQ(DeviceInfo::deviceId(), id);
}
