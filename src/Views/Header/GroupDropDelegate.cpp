/*
 * Holds one tab's drop-target state: the target group, a copy of the order the bar was drawn with,
 * and the bar's accessors for the dragged id. On entry it reads the dragged id, computes the new
 * order with the static reordered, and hands that order to onReorder. A drop only clears the
 * dragged id.
 */
#include "Views/Header/GroupDropDelegate.h"

#include <QMimeData>

#include <algorithm>

namespace corvantile {

GroupDropDelegate::GroupDropDelegate(ClipboardGroup targetGroup, std::vector<ClipboardGroup> groups,
                                     DraggingGroupId draggingGroupId,
                                     std::function<void(std::vector<ClipboardGroup>)> onReorder)
    : m_targetGroup(std::move(targetGroup)),
      m_groups(std::move(groups)),
      m_draggingGroupId(std::move(draggingGroupId)),
      m_onReorder(std::move(onReorder)) {}

bool GroupDropDelegate::accepts(const QMimeData* data) {
    // Any text passes, not only a group id; reordered then ignores any id it cannot find.
    return data && data->hasText();
}

std::optional<std::vector<ClipboardGroup>> GroupDropDelegate::reordered(
    const std::vector<ClipboardGroup>& groups, const QString& draggedId, const QString& targetId) {
    if (draggedId == targetId) return std::nullopt;
    const auto byId = [&groups](const QString& id) {
        return std::find_if(groups.begin(), groups.end(),
                            [&id](const ClipboardGroup& group) { return group.id == id; });
    };
    const auto from = byId(draggedId);
    const auto to = byId(targetId);
    if (from == groups.end() || to == groups.end()) return std::nullopt;
    // Worked example: with [A, B, C, D], dragging A onto C gives from 0 and target 2. Erasing A
    // leaves [B, C, D], and inserting at 2 gives [B, C, A, D]. Dragging D onto B instead gives [A,
    // D, B, C].
    const auto target = to - groups.begin();
    std::vector<ClipboardGroup> order = groups;
    ClipboardGroup dragged = order[size_t(from - groups.begin())];
    order.erase(order.begin() + (from - groups.begin()));
    order.insert(order.begin() + target, std::move(dragged));
    return order;
}

void GroupDropDelegate::dropEntered() {
    const std::optional<QString> dragging =
        m_draggingGroupId.get ? m_draggingGroupId.get() : std::nullopt;
    if (!dragging) return;
    auto order = reordered(m_groups, *dragging, m_targetGroup.id);
    if (order && m_onReorder) m_onReorder(std::move(*order));
}

bool GroupDropDelegate::performDrop() {
    if (m_draggingGroupId.set) m_draggingGroupId.set(std::nullopt);
    return true;
}

}  // namespace corvantile
