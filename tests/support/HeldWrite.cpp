#include "support/HeldWrite.h"

#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Models/UUIDv7Generator.h"
#include "Platform/Database/Connection.h"

#include <QDateTime>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvantile::test {

namespace {

const QString heldUser = QStringLiteral("held-write-user");

// What the trigger's function and the test share: one hold at a time.
struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;   // the test has not let go yet
    bool entered = false;   // the write waits inside its transaction
    bool timedOut = false;  // it went on after its bound
};

Hold& hold() {
    static Hold shared;
    return shared;
}

// Called by the trigger inside the write's transaction, on the writer's
// connection: waits until the test lets go, at most HeldWrite::boundMs.
void waitInsideTheWrite(sqlite3_context* context, int, sqlite3_value**) {
    Hold& h = hold();
    std::unique_lock lock(h.mutex);
    h.entered = true;
    h.changed.notify_all();
    const bool released = h.changed.wait_for(lock, std::chrono::milliseconds(HeldWrite::boundMs),
                                             [&] { return !h.holding; });
    if (!released) {
        h.timedOut = true;
        h.holding = false;
    }
    sqlite3_result_null(context);
}

int registerOnConnection(sqlite3* db, const char**, const sqlite3_api_routines*) {
    return sqlite3_create_function(db, "corvantile_test_hold", 0, SQLITE_UTF8, nullptr,
                                   &waitInsideTheWrite, nullptr, nullptr);
}

}  // namespace

void HeldWrite::prepareConnections() {
    // Registered once for the process; a second registration is ignored.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&registerOnConnection));
}

HeldWrite::HeldWrite(std::shared_ptr<ClipboardPersisting> store, QString databasePath)
    : m_store(std::move(store)), m_databasePath(std::move(databasePath)) {
    db::Connection connection(m_databasePath, false, 5000);
    connection.execute(QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS held_write AFTER INSERT ON clipboard_items "
        "WHEN NEW.user_id = 'held-write-user' BEGIN SELECT corvantile_test_hold(); END"));
}

HeldWrite::~HeldWrite() {
    release();
    if (m_writer.joinable()) m_writer.join();
    db::Connection connection(m_databasePath, false, 5000);
    connection.execute(QStringLiteral("DROP TRIGGER IF EXISTS held_write"));
}

bool HeldWrite::begin() {
    Hold& h = hold();
    {
        std::lock_guard lock(h.mutex);
        h.holding = true;
        h.entered = false;
        h.timedOut = false;
    }
    ClipboardItem item;
    item.id = UUIDv7Generator::generate();
    item.userId = heldUser;
    item.contentType = ContentType::text;
    item.textContent = QStringLiteral("a row written while others wait");
    item.groupId = ClipboardGroup::systemTemporaryId();
    item.createdAt = QDateTime::currentMSecsSinceEpoch();
    item.lastModifiedAt = item.createdAt;
    item.duplicateKey = QStringLiteral("text:held-write");
    m_writer = std::thread([store = m_store, item] {
        try {
            store->insertItems({item});
        } catch (...) {
            // The hold is what counts, not the row.
        }
    });
    std::unique_lock lock(h.mutex);
    return h.changed.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return h.entered; });
}

void HeldWrite::release() {
    Hold& h = hold();
    {
        std::lock_guard lock(h.mutex);
        h.holding = false;
    }
    h.changed.notify_all();
}

bool HeldWrite::isHolding() const {
    Hold& h = hold();
    std::lock_guard lock(h.mutex);
    return h.holding && h.entered;
}

bool HeldWrite::outlastedItsBound() const {
    Hold& h = hold();
    std::lock_guard lock(h.mutex);
    return h.timedOut;
}

}  // namespace corvantile::test
