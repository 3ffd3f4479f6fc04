#include "AppModel/FullImageReader.h"

#include "Platform/WorkerTask.h"
#include "Services/History/ClipboardHistoryStore.h"

#include <exception>
#include <optional>

namespace corvantile {

QCoro::Task<FullImageData> FullImageReader::read(QPointer<ClipboardHistoryStore> store,
                                                 QString id) {
    if (!store) co_return FullImageData{};
    std::optional<FullImageData> local;
    {
        const std::shared_ptr<ClipboardPersisting> persistence = store->persistence();
        auto work = [persistence, id, userId = store->userId()] {
            return persistence->fetchFullImageData(id, userId);
        };
        try {
            auto reading = runOnWorker<FullImageData>(std::move(work));
            local = co_await std::move(reading);
        } catch (const std::exception&) {
            // The store's own read below meets the same failure and logs it.
        }
    }
    if (local && local->imageData) co_return *local;
    if (!store) co_return local.value_or(FullImageData{});
    auto loading = store->loadFullImageData(id);
    FullImageData loaded = co_await std::move(loading);
    co_return loaded;
}

}  // namespace corvantile
