#pragma once

#include "Models/ClipboardGroup.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QMimeData;

namespace corvantile {

// The drop target every group tab carries: while a tab is dragged across the
// others, each tab it enters moves it to that tab's place in the order and
// hands the new order over at once (the tab bar stores it). A tab dragged to
// the right lands just after the tab it enters, to the left just before it.
// Releasing over a tab only ends the drag.
class GroupDropDelegate {
public:
    // The tab bar's state "which group's tab is being dragged", read and
    // cleared through here.
    struct DraggingGroupId {
        std::function<std::optional<QString>()> get;
        std::function<void(std::optional<QString>)> set;
    };

    // `groups` is the tab order the bar was drawn with.
    GroupDropDelegate(ClipboardGroup targetGroup, std::vector<ClipboardGroup> groups,
                      DraggingGroupId draggingGroupId,
                      std::function<void(std::vector<ClipboardGroup>)> onReorder);

    // Whether a drag carrying `data` may drop on the tab: any plain text.
    static bool accepts(const QMimeData* data);

    // A drag entered the tab. Reorders when a tab of another group is being
    // dragged and both groups are in the order; otherwise nothing.
    void dropEntered();
    // The drag was released over the tab: the drag is over. Always accepted.
    bool performDrop();

    // `groups` with the group `draggedId` taken out and put in at the place
    // of `targetId` (counted before the removal); none when either id is
    // missing or they are the same.
    static std::optional<std::vector<ClipboardGroup>> reordered(
        const std::vector<ClipboardGroup>& groups, const QString& draggedId,
        const QString& targetId);

    const ClipboardGroup& targetGroup() const { return m_targetGroup; }

private:
    ClipboardGroup m_targetGroup;
    std::vector<ClipboardGroup> m_groups;
    DraggingGroupId m_draggingGroupId;
    std::function<void(std::vector<ClipboardGroup>)> m_onReorder;
};

}  // namespace corvantile
