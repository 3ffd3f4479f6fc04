#pragma once

#include "AppModel/RetentionShortenRequest.h"
#include "Models/TemporaryRetentionLevel.h"

#include <QObject>

#include <functional>
#include <optional>

namespace corvantile {

// The settings window's question before a shorter retention deletes
// temporary items: the request it shows (old level, new level, how many
// items would go), with its own change notice (sent only when it changed).
class RetentionPrompt final : public QObject {
    Q_OBJECT

public:
    enum class Step {
        unchanged,  // the level is the current one: nothing to do
        confirm,    // the request is shown; nothing is deleted before the user agrees
        apply,      // the level may be assigned at once
    };

    using QObject::QObject;

    const std::optional<RetentionShortenRequest>& pendingRetentionShorten() const {
        return m_request;
    }
    void setPendingRetentionShorten(std::optional<RetentionShortenRequest> request);

    // A level chosen on the slider. Only a shorter level asks how many items
    // it would delete (`previewDeletion`), and asks the user when any would.
    Step commit(const TemporaryRetentionLevel& current, const TemporaryRetentionLevel& level,
                const std::function<qint64(const TemporaryRetentionLevel&)>& previewDeletion);

signals:
    void pendingRetentionShortenChanged();

private:
    std::optional<RetentionShortenRequest> m_request;
};

}  // namespace corvantile
