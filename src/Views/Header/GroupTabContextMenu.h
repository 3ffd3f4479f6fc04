#pragma once

#include "Models/ClipboardGroup.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;

namespace corvantile {

class ContextMenuRow;

// What a group tab's right click offers, drawn inside the tab's popover. The
// temporary group gets the one row "清空临时数据…"; every other group gets
// "重命名", "删除…" and, under a divider, one dot per group colour, the
// current colour ringed in white (colours compared as written). Each choice
// only calls its action; the tab closes the popover first.
class GroupTabContextMenu final : public QWidget {
    Q_OBJECT

public:
    GroupTabContextMenu(ClipboardGroup group, std::function<void()> onRename,
                        std::function<void()> onDeleteTap, std::function<void()> onClearTemporary,
                        std::function<void(std::optional<QString>)> onColorChange,
                        QWidget* parent = nullptr);

    const ClipboardGroup& group() const { return m_group; }
    QList<ContextMenuRow*> rows() const { return m_rows; }
    // The colour dots in the order of ClipboardGroup::availableColors().
    QList<QAbstractButton*> colorDots() const { return m_dots; }

private:
    void addRow(const QString& icon, const QString& label, bool destructive,
                const std::function<void()>& action);
    void addColorRow();

    ClipboardGroup m_group;
    std::function<void(std::optional<QString>)> m_onColorChange;
    QList<ContextMenuRow*> m_rows;
    QList<QAbstractButton*> m_dots;
};

}  // namespace corvantile
