// Values that a damaged or older database file could hold: one row of a
// stored record, decoded by its record's RowDecoder reading; an item's
// sealed content opened as the store opens it; a setting's stored JSON read
// by the setting's own reader.
#include "fuzz/FuzzKeys.h"
#include "fuzz/FuzzTargets.h"

#include "AppModel/CardMenuShortcut.h"
#include "AppModel/GroupSwitchShortcut.h"
#include "AppModel/LocalSettings.h"
#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/RecordDecodingError.h"
#include "Models/Sync/SettingRow.h"
#include "Models/Sync/SyncStateRecord.h"
#include "Models/TemporaryRetentionLevel.h"
#include "Models/UserRecord.h"
#include "Platform/Database/DatabaseError.h"
#include "Platform/Database/Row.h"
#include "Security/EncryptionError.h"
#include "Services/GlobalHotKeyManager.h"
#include "Stores/PersistenceSecurityError.h"
#include "Stores/SQLitePersistence.h"
#include "Stores/SQLitePersistenceRows.h"

#include <cstring>
#include <memory>

namespace corvantile::fuzz {

namespace {

// One stored value: its SQLite type from one byte, its content from a field.
// nullopt leaves the column out of the row.
std::optional<db::SqlValue> valueFrom(FuzzInput& input) {
    const std::uint8_t kind = input.byte() % 6;
    const QByteArray field = input.field();
    switch (kind) {
        case 0:
            return db::SqlValue();
        case 1: {
            qint64 integer = 0;
            std::memcpy(&integer, field.constData(),
                        std::min<size_t>(sizeof integer, field.size()));
            return db::SqlValue(integer);
        }
        case 2: {
            double real = 0;
            std::memcpy(&real, field.constData(), std::min<size_t>(sizeof real, field.size()));
            return db::SqlValue(real);
        }
        case 3:
            return db::SqlValue(QString::fromUtf8(field));
        case 4:
            return db::SqlValue(field);
        default:
            return std::nullopt;
    }
}

db::Row rowFrom(FuzzInput& input, const QStringList& columnNames) {
    auto columns = std::make_shared<QStringList>();
    std::vector<db::SqlValue> values;
    for (const QString& name : columnNames) {
        std::optional<db::SqlValue> value = valueFrom(input);
        if (!value) continue;
        // The access layer's own conversions of a stored value, as the
        // store's other readers use them.
        (void)value->toInt64();
        (void)value->toDouble();
        (void)value->toText();
        (void)value->toBlob();
        columns->append(name);
        values.push_back(std::move(*value));
    }
    return db::Row(std::move(columns), std::move(values));
}

// A setting's reader must read back what it writes of what it read.
template <typename Shortcut>
void checkShortcut(const QByteArray& json) {
    const std::optional<Shortcut> shortcut = Shortcut::fromJsonBytes(json);
    if (!shortcut) return;
    fuzzCheck(Shortcut::fromJsonBytes(shortcut->toJsonBytes()) == shortcut,
              "a stored shortcut reads back as itself");
    (void)shortcut->displayString();
}

void openItem(FuzzInput& input) {
    const ClipboardItem item = ClipboardItem::fromRow(rowFrom(input, ClipboardItem::columnNames()));
    try {
        const ClipboardItem opened = SQLitePersistence::decrypted(item, fixedKeyStore());
        (void)opened.previewText();
    } catch (const EncryptionError&) {
    } catch (const PersistenceSecurityError&) {
    }
}

}  // namespace

void storedValues(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    try {
        switch (input.byte() % 6) {
            case 0:
                openItem(input);
                break;
            case 1:
                (void)ClipboardGroup::fromRow(rowFrom(input, ClipboardGroup::columnNames()));
                break;
            case 2: {
                const SettingRow setting =
                    SettingRow::fromRow(rowFrom(input, SettingRow::columnNames()));
                if (!setting.value) break;
                // Every stored form a setting may have.
                const QString& text = *setting.value;
                (void)LocalSettings::decodeBool(text);
                (void)LocalSettings::decodeAppearance(text);
                if (const std::optional<qint64> number = LocalSettings::decodeInteger(text)) {
                    fuzzCheck(LocalSettings::decodeInteger(QString::number(*number)) == number,
                              "a stored number reads back as itself");
                }
                const TemporaryRetentionLevel level = LocalSettings::decodeRetentionLevel(text);
                fuzzCheck(TemporaryRetentionLevel::parse(level.storageValue()) == level,
                          "a stored retention level reads back as itself");
                const QByteArray json = text.toUtf8();
                checkShortcut<GlobalHotKeyManager::Shortcut>(json);
                checkShortcut<CardMenuShortcut>(json);
                checkShortcut<GroupSwitchShortcut>(json);
                break;
            }
            case 3:
                (void)UserRecord::fromRow(rowFrom(input, UserRecord::columnNames()));
                break;
            case 4:
                (void)SyncStateRecord::fromRow(rowFrom(input, SyncStateRecord::columnNames()));
                break;
            default: {
                // A stored text alone, sealed or from before sealing.
                const QByteArray field = input.rest();
                (void)persistence::openedText(QString::fromUtf8(field), fixedKeyStore());
                (void)persistence::openedTitle(QString::fromUtf8(field), QStringLiteral("id"),
                                               fixedKeyStore());
                break;
            }
        }
    } catch (const RecordDecodingError&) {
    } catch (const db::DatabaseError&) {
    }
}

}  // namespace corvantile::fuzz
