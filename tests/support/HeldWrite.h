#pragma once

// The store's one writer held inside a real write transaction, as an import
// holds it while it stores a batch of pictures: a row inserted through the
// store fires a trigger of the database file, which calls a function that
// waits until the test lets the write go on.

#include "Stores/ClipboardPersisting.h"

#include <QString>

#include <memory>
#include <thread>

namespace corvantile::test {

class HeldWrite {
public:
    // How long a held write waits at most: a bound for a stuck test (the
    // write then goes on by itself), not a speed goal.
    static constexpr int boundMs = 10'000;

    // Makes every database connection opened from now on know the function
    // the trigger calls. Call it before the store under test opens: a
    // connection opened earlier cannot run the trigger and fails every
    // insert while it exists.
    static void prepareConnections();

    // Adds the trigger to the database file at `databasePath`; `store` is the
    // store under test, opened on that file after prepareConnections().
    HeldWrite(std::shared_ptr<ClipboardPersisting> store, QString databasePath);
    // Lets the write go on, waits for it to end and drops the trigger.
    ~HeldWrite();
    HeldWrite(const HeldWrite&) = delete;
    HeldWrite& operator=(const HeldWrite&) = delete;

    // Inserts a row (of a user of its own, in no list under test) through
    // the store on a thread of its own; true once that write waits inside
    // its transaction, holding the writer.
    bool begin();
    // Lets the write go on; it commits.
    void release();
    // The write still waits: nothing let it go, and its bound has not passed.
    bool isHolding() const;
    // The write went on by itself, after its bound: whatever waited for it
    // waited that long.
    bool outlastedItsBound() const;

private:
    std::shared_ptr<ClipboardPersisting> m_store;
    QString m_databasePath;
    std::thread m_writer;
};

}  // namespace corvantile::test
