#include "AppModel/FullImageReader.h"

#include "Platform/WorkerTask.h"
#include "Services/History/ClipboardHistoryStore.h"

#include <exception>
#include <optional>

namespace corvantile {

namespace {

// The stored image and rich text, read and decrypted on a worker; nothing
// when the read failed.
QCoro::Task<std::optional<FullImageData>> readStored(QPointer<ClipboardHistoryStore> store,
                                                     QString id) {
    const std::shared_ptr<ClipboardPersisting> persistence = store->persistence();
    auto work = [persistence, id, userId = store->userId()] {
        return persistence->fetchFullImageData(id, userId);
    };
    try {
        auto reading = runOnWorker<FullImageData>(std::move(work));
        FullImageData stored = co_await std::move(reading);
        co_return stored;
    } catch (const std::exception&) {
        // The store's own read meets the same failure and logs it.
    }
    co_return std::nullopt;
}

}  // namespace

QCoro::Task<FullImageData> FullImageReader::read(QPointer<ClipboardHistoryStore> store,
                                                 QString id) {
    if (!store) co_return FullImageData{};
    auto reading = readStored(store, id);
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
    auto reading = readStored(store, id);
    std::optional<FullImageData> local = co_await std::move(reading);
    if (local) co_return FullImageData{std::nullopt, std::move(local->rtfData)};
    if (!store) co_return FullImageData{};
    // Only to have the failure logged, as for an image.
    auto loading = store->loadFullImageData(id);
    FullImageData loaded = co_await std::move(loading);
    co_return FullImageData{std::nullopt, std::move(loaded.rtfData)};
}

}  // namespace corvantile
