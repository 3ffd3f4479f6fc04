// The migration steps that change stored values, not only table shapes.
#include "Stores/SQLitePersistenceMigrations.h"

#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/UUIDv7Generator.h"
#include "Platform/Database/Connection.h"
#include "Platform/Database/Statement.h"
#include "Platform/SystemLog.h"
#include "Security/BlobCipher.h"
#include "Security/EncryptionKeyStore.h"
#include "Security/LocalBlobStore.h"
#include "Security/PrivacyPasswordHash.h"
#include "Stores/SQLitePersistenceRows.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>

#include <exception>

namespace corvantile {

namespace {

// --- v6: reading legacy values ---

std::optional<qint64> optionalInteger(const db::Row& row, const QString& column) {
    if (!row.hasColumn(column) || row.value(column).isNull()) return std::nullopt;
    return row.value(column).toInt64();
}

db::SqlValue columnOrNull(const db::Row& row, const QString& column) {
    return row.hasColumn(column) ? row.value(column) : db::SqlValue();
}

db::SqlValue columnOr(const db::Row& row, const QString& column, const db::SqlValue& fallback) {
    const db::SqlValue value = columnOrNull(row, column);
    return value.isNull() ? fallback : value;
}

// Old rows hold date-time texts as SQLite writes them ("YYYY-MM-DD HH:MM:SS",
// optionally with a fraction, a "T" and a zone), or seconds since 1970.
std::optional<QDateTime> parseStoredDate(const db::SqlValue& value) {
    // Integer and real values count seconds since 1970, possibly with a fraction. They are scaled
    // to milliseconds and truncated. For example, 1.5 becomes 1500 ms after the epoch, in UTC.
    if (value.type() == db::SqlValue::Type::Integer || value.type() == db::SqlValue::Type::Real) {
        return QDateTime::fromMSecsSinceEpoch(qint64(value.toDouble() * 1000.0), QTimeZone::utc());
    }
    // Groups 1–3 capture the date, 4–5 the hour and minute, 6 the seconds, 7 up to nine fraction
    // digits, and 8 a "Z" or a ±HH[:]MM zone. The time part is optional: a bare date reads as
    // midnight, because an empty capture gives 0 from toInt(). The pattern is static, so it is
    // compiled only once.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?)?\s*(Z|[+-]\d{2}:?\d{2})?$)"));
    // Surrounding whitespace is trimmed before matching. A value of another type is matched
    // through its text form.
    const auto match = pattern.match(value.toText().trimmed());
    if (!match.hasMatch()) return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    // The fraction is cut to milliseconds by appending two zeros and keeping three digits. "5"
    // becomes "500" (500 ms), "12" becomes "120", and "123456" becomes "123". Digits past
    // milliseconds are dropped, not rounded.
    const int ms = match.captured(7).isEmpty()
                       ? 0
                       : (match.captured(7) + QStringLiteral("00")).left(3).toInt();
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(),
                     match.captured(6).toInt(), ms);
    // An out-of-range part, such as month 13 or hour 25, makes QDate or QTime invalid. The caller
    // then keeps the stored value unchanged.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    // The wall-clock time is read as UTC first. The zone offset is then applied to reach true UTC.
    QDateTime result(date, time, QTimeZone::utc());
    const QString zone = match.captured(8);
    if (!zone.isEmpty() && zone != QStringLiteral("Z")) {
        const QString digits = QString(zone).remove(QLatin1Char(':'));
        // Offset in seconds. For "+05:30", the digits are "+0530", giving (5*60+30)*60 = 19800. A
        // local time ahead of UTC is moved back, so 12:00+05:30 becomes 06:30 UTC, and a "-" zone
        // moves it forward.
        const int offset = (digits.mid(1, 2).toInt() * 60 + digits.mid(3, 2).toInt()) * 60;
        result = result.addSecs(digits.startsWith(QLatin1Char('-')) ? offset : -offset);
    }
    return result;
}

QString formatDate(const QDateTime& dateTime) {
    // Every date written by v6 takes this form, with milliseconds, for example "2020-01-02
    // 03:04:05.006" in UTC. SQLite's date functions read this form when v12 converts it.
    return dateTime.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// A stored time rewritten in the one text form; NULL becomes `now`. A value
// that is no readable date is kept as it is, so that the conversion to
// milliseconds later decides on it instead of the store failing to open.
db::SqlValue normalisedDate(const db::Row& row, const QString& column, const QDateTime& now) {
    const db::SqlValue value = columnOrNull(row, column);
    if (value.isNull()) return formatDate(now);
    if (const auto parsed = parseStoredDate(value)) return formatDate(*parsed);
    return value;
}

// Gives each old integer group id a new text id. A NULL id reads as 0, and 0 gets
// ClipboardGroup::systemTemporaryId() instead of a fresh UUIDv7. Both copy functions use this one
// map, so items follow their group to its new id.
QHash<qint64, QString> buildGroupIdMap(db::Connection& c) {
    QHash<qint64, QString> map;
    for (const auto& row : c.query(QStringLiteral("SELECT id FROM groups"))) {
        const qint64 oldId = row.value(0).isNull() ? 0 : row.value(0).toInt64();
        map.insert(oldId,
                   oldId == 0 ? ClipboardGroup::systemTemporaryId() : UUIDv7Generator::generate());
    }
    return map;
}

void copyGroupsToV6(db::Connection& c, const QHash<qint64, QString>& groupIds,
                    const QDateTime& now) {
    // The new table is built beside the old one, since the old rows are still being read.
    // created_at is NOT NULL, which is why every date passes through normalisedDate.
    c.execute(
        QStringLiteral("CREATE TABLE groups_v6 ("
                       "id TEXT PRIMARY KEY, "
                       "user_id TEXT NOT NULL DEFAULT 'local', "
                       "name TEXT NOT NULL, "
                       "is_system INTEGER NOT NULL DEFAULT 0, "
                       "sort_order INTEGER NOT NULL DEFAULT 0, "
                       "created_at DATETIME NOT NULL)"));
    db::Statement select = c.prepare(QStringLiteral("SELECT * FROM groups"));
    db::Statement insert =
        c.prepare(QStringLiteral("INSERT INTO groups_v6 (id, user_id, name, is_system, sort_order, "
                                 "created_at) VALUES (?, ?, ?, ?, ?, ?)"));
    // A row whose id is not a key of the map is not copied.
    while (select.step()) {
        const db::Row row = select.row();
        const auto mapped =
            groupIds.constFind(optionalInteger(row, QStringLiteral("id")).value_or(0));
        if (mapped == groupIds.constEnd()) continue;
        // Values are bound in the order of the insert's column list. A missing or NULL user_id is
        // written as empty text: an explicitly bound value takes the place of the column's
        // DEFAULT.
        insert.bind({*mapped, columnOr(row, QStringLiteral("user_id"), QString()),
                     columnOr(row, QStringLiteral("name"), QString()),
                     columnOr(row, QStringLiteral("is_system"), 0),
                     columnOr(row, QStringLiteral("sort_order"), 0),
                     normalisedDate(row, QStringLiteral("created_at"), now)});
        insert.execute();
    }
}

void copyItemsToV6(db::Connection& c, const QHash<qint64, QString>& groupIds,
                   const QDateTime& now) {
    // Item ids and group_id become text here. group_id is NOT NULL, which is why every row gets
    // some group below.
    c.execute(
        QStringLiteral("CREATE TABLE clipboard_items_v6 ("
                       "id TEXT PRIMARY KEY, "
                       "user_id TEXT NOT NULL DEFAULT 'local', "
                       "content_type TEXT NOT NULL, "
                       "text_content TEXT, "
                       "image_data BLOB, "
                       "rtf_data BLOB, "
                       "thumbnail_data BLOB, "
                       "visibility_type TEXT NOT NULL DEFAULT 'public', "
                       "group_id TEXT NOT NULL, "
                       "sort_order INTEGER NOT NULL DEFAULT 0, "
                       "source_file_name TEXT, "
                       "source_app_bundle_id TEXT, "
                       "original_image_width INTEGER, "
                       "original_image_height INTEGER, "
                       "created_device_os TEXT, "
                       "created_device_id TEXT, "
                       "last_modified_device_os TEXT, "
                       "last_modified_device_id TEXT, "
                       "created_at DATETIME NOT NULL, "
                       "last_modified_at DATETIME NOT NULL, "
                       "duplicate_key TEXT NOT NULL)"));
    // One row at a time: a file with many inline images must not need them
    // all in memory at once.
    db::Statement select = c.prepare(QStringLiteral("SELECT * FROM clipboard_items"));
    // The statement has 21 placeholders, one per listed column, in the same order as the values
    // bound in the loop.
    db::Statement insert = c.prepare(QStringLiteral(
        "INSERT INTO clipboard_items_v6 (id, user_id, content_type, text_content, image_data, "
        "rtf_data, "
        "thumbnail_data, visibility_type, group_id, sort_order, source_file_name, "
        "source_app_bundle_id, "
        "original_image_width, original_image_height, created_device_os, created_device_id, "
        "last_modified_device_os, last_modified_device_id, created_at, last_modified_at, "
        "duplicate_key) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // An item whose old group_id is NULL, absent, or not in the map is placed in the temporary
    // group.
    const QString temporaryId = ClipboardGroup::systemTemporaryId();
    while (select.step()) {
        const db::Row row = select.row();
        const qint64 oldGroup = optionalInteger(row, QStringLiteral("group_id")).value_or(0);
        const QString groupId = groupIds.value(oldGroup, temporaryId);
        // Nullable columns are copied as they are, and a column the old schema lacks becomes NULL.
        auto column = [&row](const char* name) { return columnOrNull(row, QLatin1String(name)); };
        // Each item gets a newly generated UUIDv7; the old integer item id is not carried over.
        insert.bind({UUIDv7Generator::generate(),
                     columnOr(row, QStringLiteral("user_id"), QString()),
                     columnOr(row, QStringLiteral("content_type"), QStringLiteral("text")),
                     column("text_content"),
                     column("image_data"),
                     column("rtf_data"),
                     column("thumbnail_data"),
                     columnOr(row, QStringLiteral("visibility_type"), QStringLiteral("public")),
                     groupId,
                     columnOr(row, QStringLiteral("sort_order"), 0),
                     column("source_file_name"),
                     column("source_app_bundle_id"),
                     column("original_image_width"),
                     column("original_image_height"),
                     column("created_device_os"),
                     column("created_device_id"),
                     column("last_modified_device_os"),
                     column("last_modified_device_id"),
                     normalisedDate(row, QStringLiteral("created_at"), now),
                     normalisedDate(row, QStringLiteral("last_modified_at"), now),
                     columnOr(row, QStringLiteral("duplicate_key"), QString())});
        insert.execute();
    }
}

// --- v7 / v9: sealing ---

std::optional<QByteArray> optionalBytes(const db::SqlValue& value) {
    // A NULL value becomes nullopt rather than an empty array.
    if (value.isNull()) return std::nullopt;
    return value.toBlob();
}

// A NULL text stays NULL. Otherwise the text is encoded as UTF-8, encrypted, and stored as Base64,
// so the TEXT column holds only ASCII.
db::SqlValue sealedText(const db::SqlValue& value, EncryptionKeyStore& keys) {
    if (value.isNull()) return {};
    const auto sealed = BlobCipher::encrypt(value.toText().toUtf8(), keys);
    return QString::fromLatin1(sealed->toBase64());
}

db::SqlValue sealedBytes(const db::SqlValue& value, EncryptionKeyStore& keys) {
    return db::SqlValue(BlobCipher::encrypt(optionalBytes(value), keys));
}

// The duplicate key a text item gets from its plain text, as a capture of
// that text would get it; the hasher is made on first use, so a file without
// text rows never needs the key.
class TextKeying {
public:
    // Keeps a reference to the key store, so the store must outlive this object.
    explicit TextKeying(EncryptionKeyStore& keys) : m_keys(keys) {}

    // The hasher is derived from the data key on the first call and reused for every later row. A
    // nullopt text is passed through, so a NULL text still gets the key for "no text".
    QString keyOf(const std::optional<QString>& text) {
        if (!m_hasher) m_hasher = m_keys.loadOrCreate().duplicateKeyHasher();
        return ClipboardItem::computeDuplicateKey(ContentType::text, text, std::nullopt, *m_hasher);
    }
    // Loads or creates the data key once per object. v20 uses it to open sealed texts, and v21
    // uses it both to open and to seal.
    const DataKey& key() {
        if (!m_key) m_key = m_keys.loadOrCreate();
        return *m_key;
    }

private:
    EncryptionKeyStore& m_keys;
    std::optional<DuplicateKeyHasher> m_hasher;
    std::optional<DataKey> m_key;
};

std::optional<QString> optionalText(const db::SqlValue& value) {
    if (value.isNull()) return std::nullopt;
    return value.toText();
}

// --- v20 / v21 ---

// Rows read at once by the steps that visit every row: memory holds one
// batch of texts however large the history is.
constexpr int kRowsPerBatch = 500;

// Turns on "PRAGMA secure_delete" for its life and restores the setting
// after: SQLite then zeroes the bytes it frees, so a replaced clear value
// stays neither in the freed space of its page nor in the log frames that
// carry the page.
class SecureDeleteScope {
public:
    // The current setting is read first (0 if the query gives no row), so the destructor restores
    // that value instead of forcing 0.
    explicit SecureDeleteScope(db::Connection& c)
        : m_c(c),
          m_was(c.queryValue(QStringLiteral("PRAGMA secure_delete")).value_or(0).toInt64()) {
        m_c.queryValue(QStringLiteral("PRAGMA secure_delete = 1"));
    }
    // A destructor must not throw, so every failure to restore the setting is swallowed.
    ~SecureDeleteScope() {
        try {
            m_c.queryValue(QStringLiteral("PRAGMA secure_delete = %1").arg(m_was));
        } catch (...) {
            // The setting lives as long as the connection; a failure to put
            // it back only makes later deletions zero their bytes too.
        }
    }
    // Copying is deleted, so only one object ever restores the saved setting.
    SecureDeleteScope(const SecureDeleteScope&) = delete;
    SecureDeleteScope& operator=(const SecureDeleteScope&) = delete;

private:
    db::Connection& m_c;
    qint64 m_was;
};

// --- v16 ---

struct SettingKeyRename {
    const char* oldKey;
    const char* newKey;
};

// The renames are applied in this order by v16. For each pair, an existing row under the new key
// wins over the old key.
constexpr SettingKeyRename kSettingKeyRenames[] = {
    {"global_shortcut", "hotkey_global"},
    {"group_switch_shortcut", "hotkey_group_switch"},
    {"temporary_group_max_count", "max_temp_items"},
    {"ignores_duplicate_entries", "ignore_duplicate"},
    {"confirm_before_delete", "confirm_delete"},
    {"privacy_password", "privacy_password_hash"},
};

// --- v17 ---

constexpr int kIdsPerStatement = 500;

// Clears the inline image of the given ids, 500 ids per UPDATE, which keeps each statement under
// SQLite's limit on bound parameters. For example, 1,234 ids give three statements with 500, 500
// and 234 placeholders. An empty list runs no statement.
void clearInlineImages(db::Connection& c, const QStringList& ids) {
    for (int start = 0; start < ids.size(); start += kIdsPerStatement) {
        const QStringList chunk = ids.mid(start, kIdsPerStatement);
        QStringList placeholders;
        db::Params params;
        for (const QString& id : chunk) {
            placeholders << QStringLiteral("?");
            params.emplace_back(id);
        }
        c.execute(QStringLiteral("UPDATE clipboard_items SET image_data = NULL WHERE id IN (%1)")
                      .arg(placeholders.join(QLatin1Char(','))),
                  params);
    }
}

// The indexes as they stood from v4 to v12; the migrations that rebuild the
// tables (v6 and v12) put them back on the new tables.
void recreateGroupIndexes(db::Connection& c) {
    // DROP TABLE removes a table's indexes with it, so every rebuild must create them again.
    c.execute(QStringLiteral("CREATE INDEX idx_groups_user_id ON groups(user_id)"));
    c.execute(QStringLiteral("CREATE INDEX idx_groups_sort_order ON groups(sort_order)"));
}

void recreateItemIndexes(db::Connection& c) {
    c.execute(QStringLiteral("CREATE INDEX idx_items_user_id ON clipboard_items(user_id)"));
    c.execute(QStringLiteral("CREATE INDEX idx_items_group_id ON clipboard_items(group_id)"));
    c.execute(QStringLiteral("CREATE INDEX idx_items_created_at ON clipboard_items(created_at)"));
    c.execute(
        QStringLiteral("CREATE INDEX idx_items_duplicate_key ON clipboard_items(duplicate_key)"));
    c.execute(QStringLiteral(
        "CREATE INDEX idx_items_group_created ON clipboard_items(group_id, created_at)"));
}

}  // namespace

// The order of steps matters. The map is built before both copies, so groups and items agree on
// the new ids. Both copies run before the drops, because they read the old tables. One `now` fills
// every NULL date. The renames run after the drops, which free the names. The indexes come last,
// since dropping the old tables removed them.
void SQLitePersistenceMigrations::v6MigrateIdsToUuid(db::Connection& c) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QHash<qint64, QString> groupIds = buildGroupIdMap(c);
    copyGroupsToV6(c, groupIds, now);
    copyItemsToV6(c, groupIds, now);
    c.execute(QStringLiteral("DROP TABLE clipboard_items"));
    c.execute(QStringLiteral("DROP TABLE groups"));
    c.execute(QStringLiteral("ALTER TABLE groups_v6 RENAME TO groups"));
    c.execute(QStringLiteral("ALTER TABLE clipboard_items_v6 RENAME TO clipboard_items"));
    recreateGroupIndexes(c);
    recreateItemIndexes(c);
}

void SQLitePersistenceMigrations::v7EncryptSensitiveColumns(db::Connection& c,
                                                            EncryptionKeyStore& keys) {
    // Ids first, then one row at a time, so that memory holds one row's
    // content however many images the file keeps inline.
    std::vector<QString> ids;
    // Row columns used below: 1 text, 2 image, 3 rtf, 4 thumbnail, 5 content_type, 6
    // duplicate_key.
    for (const auto& row : c.query(QStringLiteral("SELECT id FROM clipboard_items")))
        ids.push_back(row.text("id"));
    db::Statement select =
        c.prepare(QStringLiteral("SELECT id, text_content, image_data, rtf_data, thumbnail_data, "
                                 "content_type, duplicate_key FROM clipboard_items WHERE id = ?"));
    db::Statement update = c.prepare(
        QStringLiteral("UPDATE clipboard_items SET text_content = ?, image_data = ?, "
                       "rtf_data = ?, thumbnail_data = ?, duplicate_key = ? WHERE id = ?"));
    TextKeying keying(keys);
    for (const QString& id : ids) {
        const auto row = select.bind({id}).fetchOne();
        // A row that is no longer found by its id is skipped.
        if (!row) continue;
        // Earlier versions keyed a text by the text itself; once the text is
        // sealed its key must not keep it readable, and only the keyed form
        // matches what a new copy of the same text gets.
        db::SqlValue duplicateKey = row->value(6);
        // Only text items are rekeyed; other content types keep their stored duplicate key. The
        // key is computed from the plain text, before that text is sealed below.
        if (row->value(5).toText() == QLatin1String("text"))
            duplicateKey = keying.keyOf(optionalText(row->value(1)));
        update.bind({sealedText(row->value(1), keys), sealedBytes(row->value(2), keys),
                     sealedBytes(row->value(3), keys), sealedBytes(row->value(4), keys),
                     duplicateKey, id});
        update.execute();
    }
}

// Fills the byte count of image rows that lack one. The count is the size of the decrypted image,
// not of the stored sealed value.
void SQLitePersistenceMigrations::v9BackfillOriginalImageByteCount(db::Connection& c,
                                                                   EncryptionKeyStore& keys) {
    std::vector<QString> ids;
    for (const auto& row : c.query(
             QStringLiteral("SELECT id FROM clipboard_items "
                            "WHERE content_type = 'image' AND original_image_byte_count IS NULL")))
        ids.push_back(row.text("id"));
    db::Statement select =
        c.prepare(QStringLiteral("SELECT image_data FROM clipboard_items WHERE id = ?"));
    db::Statement update = c.prepare(
        QStringLiteral("UPDATE clipboard_items SET original_image_byte_count = ? WHERE id = ?"));
    for (const QString& id : ids) {
        const auto row = select.bind({id}).fetchOne();
        // A row that has gone, or that has no image data, keeps a NULL count.
        if (!row || row->value(0).isNull()) continue;
        std::optional<QByteArray> image;
        try {
            image = BlobCipher::decrypt(row->value(0).toBlob(), keys);
        } catch (const std::exception&) {
            continue;  // no key, or not a sealed value: the count stays unknown
        }
        update.bind({qint64(image->size()), id});
        update.execute();
    }
}

void SQLitePersistenceMigrations::v12DatetimeToInteger(db::Connection& c) {
    // SQL expression for a stored date in milliseconds. strftime('%s') gives whole seconds, so any
    // fraction is dropped: '2020-01-01 00:00:00.500' gives 1577836800000. A value strftime cannot
    // read yields NULL, and COALESCE then uses the current time. QString::arg replaces only %1,
    // leaving '%s' intact.
    const QString millis = QStringLiteral(
        "COALESCE(CAST(strftime('%s', %1) AS INTEGER) * 1000, CAST(strftime('%s', 'now') AS "
        "INTEGER) * 1000)");
    // The arguments are the new column definitions, the target columns, and the expressions that
    // fill them. Visibility text becomes an integer: 'public' and '1' give 1; 'private',
    // 'semi_private' and '0' give 0; any other value gives 1. Both dates go through the
    // millisecond expression.
    rebuildTable(c, QStringLiteral("clipboard_items"),
                 QStringLiteral("id TEXT PRIMARY KEY, "
                                "user_id TEXT NOT NULL DEFAULT 'local', "
                                "content_type TEXT NOT NULL, "
                                "text_content TEXT, "
                                "image_data BLOB, "
                                "rtf_data BLOB, "
                                "thumbnail_data BLOB, "
                                "visibility_type INTEGER NOT NULL DEFAULT 1, "
                                "group_id TEXT NOT NULL, "
                                "sort_order INTEGER NOT NULL DEFAULT 0, "
                                "source_file_name TEXT, "
                                "source_app_bundle_id TEXT, "
                                "original_image_width INTEGER, "
                                "original_image_height INTEGER, "
                                "original_image_byte_count INTEGER, "
                                "created_device_os TEXT, "
                                "created_device_id TEXT, "
                                "last_modified_device_os TEXT, "
                                "last_modified_device_id TEXT, "
                                "created_at INTEGER NOT NULL, "
                                "last_modified_at INTEGER NOT NULL, "
                                "duplicate_key TEXT NOT NULL"),
                 QStringLiteral("id, user_id, content_type, text_content, image_data, rtf_data, "
                                "thumbnail_data, visibility_type, group_id, sort_order, "
                                "source_file_name, source_app_bundle_id, original_image_width, "
                                "original_image_height, original_image_byte_count, "
                                "created_device_os, created_device_id, last_modified_device_os, "
                                "last_modified_device_id, created_at, last_modified_at, "
                                "duplicate_key"),
                 QStringLiteral("id, user_id, content_type, text_content, image_data, rtf_data, "
                                "thumbnail_data, "
                                "CASE visibility_type WHEN 'public' THEN 1 WHEN 'private' THEN 0 "
                                "WHEN 'semi_private' THEN 0 WHEN '1' THEN 1 WHEN '0' THEN 0 "
                                "ELSE 1 END, "
                                "group_id, sort_order, source_file_name, source_app_bundle_id, "
                                "original_image_width, original_image_height, "
                                "original_image_byte_count, created_device_os, "
                                "created_device_id, last_modified_device_os, "
                                "last_modified_device_id, %1, %2, duplicate_key")
                     .arg(millis.arg(QStringLiteral("created_at")),
                          millis.arg(QStringLiteral("last_modified_at"))));
    // The item indexes are created again after the rebuild.
    recreateItemIndexes(c);

    // created_at of groups becomes integer milliseconds, and color is carried over as it is.
    rebuildTable(c, QStringLiteral("groups"),
                 QStringLiteral("id TEXT PRIMARY KEY, "
                                "user_id TEXT NOT NULL DEFAULT 'local', "
                                "name TEXT NOT NULL, "
                                "is_system INTEGER NOT NULL DEFAULT 0, "
                                "sort_order INTEGER NOT NULL DEFAULT 0, "
                                "created_at INTEGER NOT NULL, "
                                "color TEXT"),
                 QStringLiteral("id, user_id, name, is_system, sort_order, created_at, color"),
                 QStringLiteral("id, user_id, name, is_system, sort_order, %1, color")
                     .arg(millis.arg(QStringLiteral("created_at"))));
    recreateGroupIndexes(c);

    // app_settings keeps the same three columns, copied unchanged, under a composite primary key
    // of user and key.
    const QString settingColumns = QStringLiteral("user_id, key, value");
    rebuildTable(c, QStringLiteral("app_settings"),
                 QStringLiteral("user_id TEXT NOT NULL DEFAULT 'local', "
                                "key TEXT NOT NULL, "
                                "value TEXT, "
                                "PRIMARY KEY (user_id, key)"),
                 settingColumns, settingColumns);
}

// For each pair, if no row of any user already holds the new key, the rows under the old key are
// renamed, flagged dirty, and stamped with the current time in milliseconds. Otherwise the pair is
// skipped for every user and logged.
void SQLitePersistenceMigrations::v16RenameSettingKeys(db::Connection& c) {
    for (const auto& rename : kSettingKeyRenames) {
        const QString oldKey = QLatin1String(rename.oldKey);
        const QString newKey = QLatin1String(rename.newKey);
        const auto present = c.queryValue(
            QStringLiteral("SELECT COUNT(*) FROM app_settings WHERE key = ?"), {newKey});
        // A missing count is treated as zero.
        if (!present || present->toInt64() == 0) {
            c.execute(QStringLiteral("UPDATE app_settings SET key = ?, dirty = 1, "
                                     "last_modified_at = CAST(strftime('%s','now') * 1000 AS "
                                     "INTEGER) WHERE key = ?"),
                      {newKey, oldKey});
        } else {
            SystemLog::log(
                QStringLiteral("v16_rename_setting_keys: skip %1 → %2, new key already present")
                    .arg(oldKey, newKey));
        }
    }
}

// Streams image rows that still hold inline data and stores each one through localBlobs under its
// user and id. Only ids stored without an exception have their inline data cleared. A failure is
// logged with its id and error, and that row keeps its inline image.
void SQLitePersistenceMigrations::v17OffloadInlineImagesToDisk(db::Connection& c,
                                                               const LocalBlobStore& localBlobs) {
    db::Statement select =
        c.prepare(QStringLiteral("SELECT id, user_id, image_data FROM clipboard_items "
                                 "WHERE content_type = 'image' AND image_data IS NOT NULL"));
    QStringList offloaded;
    while (select.step()) {
        const db::Row row = select.row();
        // A row with a NULL id, user or image is left as it is.
        if (row.value(0).isNull() || row.value(1).isNull() || row.value(2).isNull()) continue;
        const QString id = row.value(0).toText();
        try {
            localBlobs.store(row.value(1).toText(), id, row.value(2).toBlob());
            offloaded << id;
        } catch (const std::exception& error) {
            SystemLog::log(
                QStringLiteral("v17_offload_inline_images_to_disk: 落盘失败 id=%1 — %2; 保留内联")
                    .arg(id, SQLitePersistenceMigrations::describe(error)));
        }
    }
    // The read statement is reset before the UPDATEs change the same table.
    select.reset();
    clearInlineImages(c, offloaded);
    SystemLog::log(QStringLiteral("v17_offload_inline_images_to_disk: 卸载 %1 张内联原图到磁盘")
                       .arg(offloaded.size()));
}

// Walks the text items in batches ordered by rowid, reads each sealed text, and recomputes its key
// from the plain text. Only keys that differ are written, so the logged count reflects real
// changes.
void SQLitePersistenceMigrations::v20KeyTextDuplicateKeys(db::Connection& c,
                                                          EncryptionKeyStore& keys) {
    db::Statement update =
        c.prepare(QStringLiteral("UPDATE clipboard_items SET duplicate_key = ? WHERE rowid = ?"));
    TextKeying keying(keys);
    qint64 rekeyed = 0;
    persistence::forEachRowInBatches(
        c,
        QStringLiteral("SELECT rowid, id, text_content, duplicate_key FROM clipboard_items "
                       "WHERE content_type = 'text' AND rowid > ? ORDER BY rowid LIMIT ?"),
        kRowsPerBatch, [&](const db::Row& row) {
            // A NULL text stays nullopt and gets the key for no text. A stored value that is not
            // in sealed form, or that fails to open, takes the logging branch.
            std::optional<QString> text;
            if (const std::optional<QString> stored = optionalText(row.value(2))) {
                const std::optional<QByteArray> sealed = persistence::sealedValueOfText(*stored);
                if (sealed) text = persistence::openSealedText(*sealed, keying.key());
                if (!text) {
                    // Neither the text nor the key it would give belongs in
                    // the log; the row keeps the key it has.
                    SystemLog::log(QStringLiteral("v20_key_text_duplicate_keys: 文本无法解密 "
                                                  "id=%1; 保留原去重键")
                                       .arg(row.value(1).toText()));
                    return;
                }
            }
            const QString key = keying.keyOf(text);
            if (key == row.value(3).toText()) return;
            update.bind({key, row.value(0)});
            update.execute();
            ++rekeyed;
        });
    SystemLog::log(
        QStringLiteral("v20_key_text_duplicate_keys: 更新 %1 条文本去重键").arg(rekeyed));
}

// Seals source_file_name values stored as plain text. The secure-delete scope makes SQLite zero
// the bytes of the replaced plain values.
void SQLitePersistenceMigrations::v21SealSourceFileNames(db::Connection& c,
                                                         EncryptionKeyStore& keys) {
    const SecureDeleteScope secureDelete(c);
    db::Statement update = c.prepare(
        QStringLiteral("UPDATE clipboard_items SET source_file_name = ? WHERE rowid = ?"));
    TextKeying keying(keys);
    qint64 sealedCount = 0;
    persistence::forEachRowInBatches(
        c,
        QStringLiteral("SELECT rowid, id, source_file_name FROM clipboard_items "
                       "WHERE source_file_name IS NOT NULL AND rowid > ? ORDER BY rowid LIMIT ?"),
        kRowsPerBatch, [&](const db::Row& row) {
            const QString stored = row.value(2).toText();
            // A value already in sealed form is never sealed twice. If it does not open with the
            // key, it is logged with its id and kept.
            if (const std::optional<QByteArray> sealed = persistence::sealedValueOfText(stored)) {
                // Sealed already (by a write of this build, or an earlier
                // open that did not get to record the step).
                if (persistence::openSealedText(*sealed, keying.key())) return;
                SystemLog::log(QStringLiteral("v21_seal_source_file_names: 标题无法解密 id=%1; "
                                              "保留原值")
                                   .arg(row.value(1).toText()));
                return;
            }
            // The form the writes give a title (SQLitePersistence::encrypted).
            update.bind(
                {QString::fromLatin1(BlobCipher::seal(stored.toUtf8(), keying.key()).toBase64()),
                 row.value(0)});
            update.execute();
            ++sealedCount;
        });
    SystemLog::log(QStringLiteral("v21_seal_source_file_names: 加密 %1 条标题").arg(sealedCount));
}

namespace {

// The privacy passwords that are neither empty nor a hash: (user, value).
std::vector<std::pair<QString, QString>> plainPrivacyPasswords(db::Connection& c) {
    // Lists the (user, value) pairs stored under privacy_password_hash that are non-empty and that
    // PrivacyPasswordHash::fromSerialized does not accept.
    std::vector<std::pair<QString, QString>> plain;
    for (const db::Row& row :
         c.query(QStringLiteral("SELECT user_id, value FROM app_settings WHERE key = ? AND "
                                "value IS NOT NULL AND value <> ''"),
                 {QStringLiteral("privacy_password_hash")})) {
        const QString value = row.value(1).toText();
        if (!PrivacyPasswordHash::fromSerialized(value))
            plain.emplace_back(row.value(0).toText(), value);
    }
    return plain;
}

}  // namespace

bool SQLitePersistenceMigrations::hasPlainPrivacyPassword(db::Connection& c) {
    return !plainPrivacyPasswords(c).empty();
}

// Replaces each plain password with its serialized hash, under secure delete, so the old text is
// zeroed. The UPDATE also matches on the old value, so a row changed since it was read is left
// alone. The return value counts the passwords found, not the rows updated.
int SQLitePersistenceMigrations::hashPlainPrivacyPasswords(db::Connection& c) {
    const SecureDeleteScope secureDelete(c);
    const auto plain = plainPrivacyPasswords(c);
    for (const auto& [userId, password] : plain) {
        // The value as the password service checks it: the whole text, as
        // typed. The row keeps its sync bookkeeping: the hash never leaves
        // the device.
        c.execute(QStringLiteral("UPDATE app_settings SET value = ? "
                                 "WHERE user_id = ? AND key = ? AND value = ?"),
                  {PrivacyPasswordHash::make(password).serialized(), userId,
                   QStringLiteral("privacy_password_hash"), password});
    }
    return int(plain.size());
}

// VACUUM rewrites the file without its free pages, where replaced values may linger. The TRUNCATE
// checkpoint then copies the log into the database, including the frames VACUUM wrote, and cuts
// the log file to zero bytes.
void SQLitePersistenceMigrations::scrubFreeSpace(db::Connection& c) {
    c.execute(QStringLiteral("VACUUM"));
    c.queryValue(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

}  // namespace corvantile
