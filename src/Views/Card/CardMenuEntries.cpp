/*
 * Builds a card's context menu as plain data. CardMenuSpec::build lays the lines out in a fixed
 * order, and each handler captures the item by value and the model by reference, so nothing is
 * read or changed until a line is chosen. Small helpers make the action lines, submenus and
 * separators. The password-gated paths (temporary reveal and edit) check the model's password
 * service only when clicked, then act at once, store a pending item for the prompt, or show a
 * toast. Two submenus list the other groups and the three visibility choices, with the item's
 * current visibility checked.
 */
#include "Views/Card/CardMenuEntries.h"

#include "AppModel/CorvantileAppModel.h"
#include "AppModel/ProtectedItemRules.h"
#include "Models/ClipboardGroup.h"
#include "Services/History/ClipboardHistoryStore.h"

namespace corvantile {

namespace {

using ListAnimation = ClipboardHistoryStore::ListAnimation;
using ListAnimationScope = ClipboardHistoryStore::ListAnimationScope;

// Packs one action line into the entry's variant. destructive keeps its default of false, so no
// line built in this file is marked destructive.
CardMenuEntry action(const QString& title, std::optional<QString> symbol,
                     std::function<void()> handler, bool enabled = true, bool checked = false) {
    CardMenuAction entry;
    entry.title = title;
    entry.systemImage = std::move(symbol);
    entry.checked = checked;
    entry.enabled = enabled;
    entry.handler = std::move(handler);
    return CardMenuEntry{std::move(entry)};
}

// Built in place: moving a finished entry trips GCC 12's maybe-uninitialized
// check on the variant's other alternative.
void addSubmenu(std::vector<CardMenuEntry>& entries, const QString& title,
                std::vector<CardMenuEntry> children) {
    entries.emplace_back().value.emplace<CardMenuSubmenu>(
        CardMenuSubmenu{title, std::move(children)});
}

CardMenuEntry separator() {
    return CardMenuEntry{CardMenuSeparator{}};
}

// Anything but public counts as protected here, so semi-private and private cards both get the
// reveal line and the prompt path in edit.
bool isProtected(const ClipboardItem& item) {
    return item.visibilityType != VisibilityType::public_;
}

// Reveal and edit both call this when no password exists yet, so both show the same message.
void showPasswordNotSet(CorvantileAppModel& model) {
    model.showToast(ProtectedItemRules::passwordNotSetMessage, 2);
}

// "临时查看": a semi-private card shows at once; a private one needs the
// password, asked for while the service is locked.
void revealTemporarily(const ClipboardItem& item, CorvantileAppModel& model,
                       const std::function<void()>& onTempRevealSemiPrivate) {
    // A semi-private card never touches the password service. With no callback passed, choosing
    // the line does nothing.
    if (item.visibilityType == VisibilityType::semiPrivate) {
        if (onTempRevealSemiPrivate) onTempRevealSemiPrivate();
        return;
    }
    // A private card has three outcomes. With no password set it gets a toast, an unlocked service
    // reveals it through the model at once, and a locked one stores the item as pending for the
    // password prompt.
    PasswordService& password = model.passwordService();
    if (!password.isPasswordSet()) {
        showPasswordNotSet(model);
    } else if (password.isUnlocked()) {
        model.beginTempReveal(item.id);
    } else {
        model.setPendingTempRevealItem(item);
    }
}

// "编辑" and "修改标题": a protected card always goes through the prompt,
// even while the service is unlocked.
void edit(const ClipboardItem& item, CorvantileAppModel& model) {
    // A public card opens the editor directly. A protected one needs a set password to reach the
    // prompt, and otherwise only gets the toast.
    if (!isProtected(item)) {
        model.openEditOverlay(item);
    } else if (model.passwordService().isPasswordSet()) {
        model.setPendingPasswordEditItem(item);
    } else {
        showPasswordNotSet(model);
    }
}

// Lists every loaded group except the item's own, in the store's order. Each handler copies the
// target group's id, so it still holds after the loop.
std::vector<CardMenuEntry> moveEntries(const ClipboardItem& item, CorvantileAppModel& model) {
    std::vector<CardMenuEntry> entries;
    for (const ClipboardGroup& group : model.store().groups()) {
        if (group.id == item.groupId) continue;
        entries.push_back(action(group.name, std::nullopt, [item, &model, groupId = group.id] {
            // The scope is held around the move so the store gets the ease-in-out animation of
            // listAnimationMs along with it.
            const ListAnimationScope scope(model.store(),
                                           ListAnimation::easeInOut(CardMenuSpec::listAnimationMs));
            model.moveItemWithAnimation(item.id, groupId);
        }));
    }
    return entries;
}

// The table's order is the submenu's order. The line matching the item's visibility at build time
// is the checked one.
std::vector<CardMenuEntry> visibilityEntries(const ClipboardItem& item, CorvantileAppModel& model) {
    static const std::pair<VisibilityType, const char*> choices[] = {
        {VisibilityType::public_, "全公开"},
        {VisibilityType::semiPrivate, "半公开"},
        {VisibilityType::private_, "不公开"},
    };
    std::vector<CardMenuEntry> entries;
    for (const auto& [visibility, title] : choices) {
        entries.push_back(action(
            QString::fromUtf8(title), std::nullopt,
            [item, &model, visibility = visibility] {
                // The request carries the item as it was when the menu was built.
                model.requestVisibilityChange(item, visibility);
            },
            true, item.visibilityType == visibility));
    }
    return entries;
}

// "移到最前" has nothing to do for the first card of the shown group
// outside a search.
bool canMoveToFront(const ClipboardItem& item, const CorvantileAppModel& model) {
    // Example: the shown group lists A, B, C and no search is running. The line is then disabled
    // for A only. It is enabled for an item of another group, for any item during a search, and
    // for any item when the visible list is empty.
    if (model.hasSearchQuery()) return true;
    const ClipboardHistoryStore& store = model.store();
    if (item.groupId != store.currentGroupId()) return true;
    const std::vector<ClipboardItem>& items = store.visibleItems();
    return items.empty() || items.front().id != item.id;
}

}  // namespace

std::vector<CardMenuEntry> CardMenuSpec::build(const ClipboardItem& item, CorvantileAppModel& model,
                                               bool localRevealed,
                                               std::function<void()> onTempRevealSemiPrivate) {
    std::vector<CardMenuEntry> entries;
    // Only protected cards get the reveal line. It comes first, followed by a separator.
    if (isProtected(item)) {
        entries.push_back(action(QStringLiteral("临时查看"), QStringLiteral("eye"),
                                 [item, &model, reveal = std::move(onTempRevealSemiPrivate)] {
                                     revealTemporarily(item, model, reveal);
                                 }));
        entries.push_back(separator());
    }
    // With a single group moveEntries would be empty, so the submenu needs two or more groups.
    if (model.store().groups().size() >= 2)
        addSubmenu(entries, QStringLiteral("移动到分组"), moveEntries(item, model));
    addSubmenu(entries, QStringLiteral("公开类型"), visibilityEntries(item, model));
    entries.push_back(separator());

    // Text recognition is offered only while the image can be seen. That means a public card, the
    // card's own reveal, or the model's reveal set.
    const bool showsContent =
        !isProtected(item) || localRevealed || model.tempRevealItemIds().contains(item.id);
    if (item.contentType == ContentType::image && showsContent) {
        entries.push_back(
            action(QStringLiteral("复制为文字"), QStringLiteral("doc.text.viewfinder"),
                   [item, &model] { model.performOCRAction(item, OCRAction::copy); }));
        entries.push_back(
            action(QStringLiteral("粘贴为文字"), QStringLiteral("doc.on.clipboard"),
                   [item, &model] { model.performOCRAction(item, OCRAction::paste); }));
    }
    // The enabled state is worked out once, when the menu is built, and is not rechecked when the
    // line is chosen.
    entries.push_back(action(
        QStringLiteral("移到最前"), QStringLiteral("arrow.left.to.line"),
        [item, &model] {
            const ListAnimationScope scope(model.store(),
                                           ListAnimation::easeInOut(listAnimationMs));
            model.store().moveItemToFront(item.id);
        },
        canMoveToFront(item, model)));
    // The model's copy applies the account's refusal and the password of a
    // private card (its prompt then copies without pasting).
    entries.push_back(action(QStringLiteral("复制"), QStringLiteral("doc.on.doc"),
                             [item, &model] { model.copyItemWithoutPasting(item); }));
    // Offered only while a search query is set.
    if (model.hasSearchQuery())
        entries.push_back(action(QStringLiteral("跳转到位置"),
                                 QStringLiteral("arrow.right.to.line"),
                                 [item, &model] { model.revealInGroup(item); }));
    // Texts get 编辑 and images get 修改标题. Both run the same edit helper and pass the same checks;
    // any other content type gets neither line.
    if (item.contentType == ContentType::text)
        entries.push_back(action(QStringLiteral("编辑"), QStringLiteral("pencil"),
                                 [item, &model] { edit(item, model); }));
    if (item.contentType == ContentType::image)
        entries.push_back(action(QStringLiteral("修改标题"), QStringLiteral("pencil"),
                                 [item, &model] { edit(item, model); }));
    entries.push_back(action(QStringLiteral("删除"), QStringLiteral("trash.fill"),
                             [item, &model] { model.remove(item); }));
    return entries;
}

}  // namespace corvantile
