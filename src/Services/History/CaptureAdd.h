#pragma once

#include "Models/ClipboardItem.h"
#include "Models/TemporaryRetentionLevel.h"
#include "Services/History/HistoryProblem.h"
#include "Stores/ClipboardPersisting.h"

#include <QString>

#include <memory>
#include <optional>

namespace corvantile {

// The worker side of adding a captured (or newly typed) item: decides
// between storing it, promoting its duplicate and dropping it, writes that,
// and applies the temporary group's age and count limits. It touches nothing
// but what the request carries, so it runs on any thread; the history store
// takes the request on the main thread and shows the outcome there.
class CaptureAdd {
public:
    // Everything the worker needs, by value: later preference changes do
    // not reach an add in flight.
    struct Request {
        ClipboardItem item;
        QString userId;
        bool ignoresDuplicateEntries = false;
        QString duplicateKey;
        // The item open in the editor: its duplicate is never promoted.
        std::optional<QString> editingItemId;
        QString temporaryGroupId;
        qint64 maximumHistoryCount = 0;
        TemporaryRetentionLevel temporaryRetentionLevel = TemporaryRetentionLevel::defaultLevel();
        std::shared_ptr<ClipboardPersisting> persistence;
        // The time of the add, read from the store's clock on the main
        // thread: the worker may still run after the store and its clock
        // are gone, and a clock is not read across threads.
        qint64 nowMs = 0;
    };

    // The stored or promoted item, and the id of the item that left the
    // list; no item when nothing changed. A copy that could not be written
    // (not one dropped as a duplicate) carries why.
    struct Outcome {
        std::optional<ClipboardItem> item;
        std::optional<QString> removedExistingId;
        std::optional<HistoryProblem> failure;
    };

    // Never throws: a failed write is logged and changes nothing.
    static Outcome perform(const Request& request);

private:
    static Outcome storeNewItem(const Request& request, std::optional<QString> removedExistingId);
    static Outcome promoteDuplicate(const Request& request, const ClipboardItem& duplicate);
    static void applyTemporaryGroupLimits(const Request& request);
};

}  // namespace corvantile
