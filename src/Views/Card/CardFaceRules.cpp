/*
 * Decides what a card face may show from an item's visibility, content type and reveal state:
 * whether the text or image preview is hidden, the banner title, the kind line, the visibility
 * badge text, an image's sync-failure reason and the group name. Each function depends only on its
 * arguments. isProtected feeds every hide and preview check, so being revealed lifts all hiding at
 * once.
 */
#include "Views/Card/CardFaceRules.h"

namespace corvantile {

// An empty id set leaves the decision to the flag alone.
bool CardFaceRules::isRevealed(const ClipboardItem& item, bool temporarilyRevealed,
                               const QSet<QString>& tempRevealItemIds) {
    return temporarilyRevealed || tempRevealItemIds.contains(item.id);
}

bool CardFaceRules::isProtected(const ClipboardItem& item) {
    return item.visibilityType == VisibilityType::private_ ||
           item.visibilityType == VisibilityType::semiPrivate;
}

bool CardFaceRules::isTextPreviewHidden(const ClipboardItem& item, bool revealed) {
    // Text and image hiding split on content type, so a protected, unrevealed item hides exactly
    // one kind of preview.
    return item.contentType != ContentType::image && isProtected(item) && !revealed;
}

bool CardFaceRules::isImagePreviewHidden(const ClipboardItem& item, bool revealed) {
    return item.contentType == ContentType::image && isProtected(item) && !revealed;
}

bool CardFaceRules::mayPreview(const ClipboardItem& item, bool revealed) {
    return !isProtected(item) || revealed;
}

std::optional<QString> CardFaceRules::syncFailReason(const ClipboardItem& item) {
    if (item.contentType != ContentType::image) return std::nullopt;
    // A failed blob always yields a reason, the fixed message when none is stored; "none" passes
    // the stored reason through, which may be empty.
    if (item.blobStatus == QLatin1String("failed"))
        return item.blobFailReason.value_or(QStringLiteral("原图同步失败，将自动重试"));
    if (item.blobStatus == QLatin1String("none")) return item.blobFailReason;
    return std::nullopt;
}

std::optional<QString> CardFaceRules::groupNameForItem(const ClipboardItem& item,
                                                       const std::vector<ClipboardGroup>& groups) {
    // The first group whose id matches wins; an empty list or no match gives none.
    for (const auto& group : groups)
        if (group.id == item.groupId) return group.name;
    return std::nullopt;
}

QString CardFaceRules::bannerTitle(const ClipboardItem& item, bool textPreviewHidden) {
    if (!textPreviewHidden) return item.title();
    // A hidden text shows only a title of its own or hiddenTitle, never title(), which may come
    // from the content.
    return item.ownTitle().value_or(hiddenTitle);
}

QString CardFaceRules::kindLine(const ClipboardItem& item, qint64 nowMs) {
    const QString kind =
        item.contentType == ContentType::image ? QStringLiteral("图片") : QStringLiteral("文本");
    return kind + QStringLiteral(" · ") + item.subtitle(nowMs);
}

std::optional<QString> CardFaceRules::visibilityBadgeText(VisibilityType visibility) {
    switch (visibility) {
        case VisibilityType::private_:
            return QStringLiteral("不公开 验证隐私密码后可粘贴");
        case VisibilityType::semiPrivate:
            return QStringLiteral("半公开 可直接粘贴");
        case VisibilityType::public_:
            break;
    }
    return std::nullopt;
}

}  // namespace corvantile
