#include "AppModel/FullImageReader.h"

#include "Platform/WorkerTask.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Services/History/HistoryStoreFailure.h"

#include <exception>
#include <optional>

namespace corvantile {

namespace {

// How a failed read of the stored row is told.
enum class OnFailure {
    // The caller goes on to the store's own read, which meets the same
    // failure and logs it.
    leaveToTheStore,
    // Nothing else reads the row: logged here as the store logs it.
    log,
};

// The stored image and rich text, read and decrypted on a worker; nothing
// when the read failed.
QCoro::Task<std::optional<FullImageData>> readStored(QPointer<ClipboardHistoryStore> store,
                                                     QString id, OnFailure onFailure) {
    const std::shared_ptr<ClipboardPersisting> persistence = store->persistence();
    auto work = [persistence, id, userId = store->userId()] {
        return persistence->fetchFullImageData(id, userId);
    };
    try {
        auto reading = runOnWorker<FullImageData>(std::move(work));
        FullImageData stored = co_await std::move(reading);
        co_return stored;
    } catch (const std::exception& error) {
        if (onFailure == OnFailure::log)
            HistoryStoreFailure::log(QStringLiteral("loadFullImageData"), error);
    }
    co_return std::nullopt;
}

}  // namespace

QCoro::Task<FullImageData> FullImageReader::read(QPointer<ClipboardHistoryStore> store,
                                                 QString id) {
    if (!store) co_return FullImageData{};
    auto reading = readStored(store, id, OnFailure::leaveToTheStore);
    const std::optional<FullImageData> local = co_await std::move(reading);
    if (local && local->imageData) co_return *local;
    if (!store) co_return local.value_or(FullImageData{});
    auto loading = store->loadFullImageData(id);
    FullImageData loaded = co_await std::move(loading);
    co_return loaded;
}

QCoro::Task<FullImageData> FullImageReader::readRichText(QPointer<ClipboardHistoryStore> store,
                                                         QString id) {
    if (!store) co_return FullImageData{};
    // A text has nothing to fetch from elsewhere: a failed read is the end
    // of it, and the store's own read is never tried again on this thread.
    auto reading = readStored(store, id, OnFailure::log);
    std::optional<FullImageData> local = co_await std::move(reading);
    if (!local) co_return FullImageData{};
    co_return FullImageData{std::nullopt, std::move(local->rtfData)};
}

}  // namespace corvantile
