/*
 * Keeps at most one pending shorten request, and for each slider commit decides whether the user
 * must confirm it.
 */
#include "AppModel/RetentionPrompt.h"

#include "AppModel/ChangedValue.h"

namespace corvantile {

void RetentionPrompt::setPendingRetentionShorten(std::optional<RetentionShortenRequest> request) {
    // The notice is sent only when the stored request actually differs.
    if (assignIfChanged(m_request, std::move(request))) emit pendingRetentionShortenChanged();
}

RetentionPrompt::Step RetentionPrompt::commit(
    const TemporaryRetentionLevel& current, const TemporaryRetentionLevel& level,
    const std::function<qint64(const TemporaryRetentionLevel&)>& previewDeletion) {
    if (level == current) return Step::unchanged;
    // Only a lower slider index counts as shorter. Example: moving from 3 to 1 with a preview of 0
    // doomed items applies at once, with no request.
    if (level.sliderIndex() < current.sliderIndex()) {
        const qint64 doomed = previewDeletion(level);
        if (doomed >= 1) {
            setPendingRetentionShorten(RetentionShortenRequest{current, level, doomed});
            return Step::confirm;
        }
    }
    return Step::apply;
}

}  // namespace corvantile
