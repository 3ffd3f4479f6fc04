#pragma once

#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace corvantile {

// What a card's faces show, decided from the item and the reveal state
// alone, so that the rules are tested without drawing.
struct CardFaceRules {
    CardFaceRules() = delete;

    // The card's own reveal runs, or the model reveals the item.
    static bool isRevealed(const ClipboardItem& item, bool temporarilyRevealed,
                           const QSet<QString>& tempRevealItemIds);
    static bool isProtected(const ClipboardItem& item);
    // A protected text (image) that is not revealed.
    static bool isTextPreviewHidden(const ClipboardItem& item, bool revealed);
    static bool isImagePreviewHidden(const ClipboardItem& item, bool revealed);
    // Public or revealed: the hover preview may open.
    static bool mayPreview(const ClipboardItem& item, bool revealed);

    // Why the full image did not reach the cloud; none for texts, for
    // "none" without a stored reason and for every other status.
    static std::optional<QString> syncFailReason(const ClipboardItem& item);
    // The name of the loaded group the item belongs to.
    static std::optional<QString> groupNameForItem(const ClipboardItem& item,
                                                   const std::vector<ClipboardGroup>& groups);
    // What a hidden text shows in place of a title of its own.
    static inline const QString hiddenTitle = QStringLiteral("内容已隐藏");
    // The banner's first line, which the accessible name and the drag image
    // repeat. A hidden text shows only a title of its own (one the user gave
    // it, or a copied file's name): the title capture and the editor derive
    // from a text is the start of the very text the card hides.
    static QString bannerTitle(const ClipboardItem& item, bool textPreviewHidden);
    // "文本 · 3分钟前" / "图片 · …".
    static QString kindLine(const ClipboardItem& item, qint64 nowMs);
    // "不公开 验证隐私密码后可粘贴", "半公开 可直接粘贴"; none for public items.
    static std::optional<QString> visibilityBadgeText(VisibilityType visibility);
};

}  // namespace corvantile
