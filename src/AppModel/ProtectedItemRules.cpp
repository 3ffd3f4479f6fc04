/*
 * Pure decision functions that map a card's visibility and the password state to the next step,
 * checking refusals before questions. Deleting and clearing are two-stage: remove() and
 * requestClear() answer before the confirmation dialog, removeConfirmed() and confirmClear() after
 * it, so the second should be called only once the user has accepted.
 */
#include "AppModel/ProtectedItemRules.h"

namespace corvantile {

namespace {

// With no password set, nothing counts as locked.
bool isLocked(PasswordState password) {
    return password.isSet && !password.isUnlocked;
}

}  // namespace

bool ProtectedItemRules::isProtected(VisibilityType visibility) {
    return visibility != VisibilityType::public_;
}

ProtectedItemRules::CopyStep ProtectedItemRules::copy(VisibilityType visibility,
                                                      const QString& pasteDisabledReason,
                                                      PasswordState password) {
    // Any non-empty reason refuses, even for a public card and an unlocked password.
    if (!pasteDisabledReason.isEmpty()) return CopyStep::refusedByAccount;
    // Only private cards go on to the password checks; semi-private and public ones copy at once.
    if (visibility != VisibilityType::private_) return CopyStep::copy;
    if (!password.isSet) return CopyStep::refusedWithoutPassword;
    if (!password.isUnlocked) return CopyStep::askPassword;
    return CopyStep::copy;
}

ProtectedItemRules::DeleteStep ProtectedItemRules::remove(VisibilityType visibility,
                                                          bool confirmBeforeDelete,
                                                          PasswordState password) {
    // Example: a semi-private card with no password set is refused here, even with
    // confirmBeforeDelete false.
    if (isProtected(visibility) && !password.isSet) return DeleteStep::refusedWithoutPassword;
    // The confirmation comes before the password: the password is asked once
    // the user has agreed to delete.
    if (confirmBeforeDelete) return DeleteStep::confirm;
    return removeConfirmed(visibility, password);
}

ProtectedItemRules::DeleteStep ProtectedItemRules::removeConfirmed(VisibilityType visibility,
                                                                   PasswordState password) {
    // Called without remove() first, a protected card with no password set falls through to
    // remove, because isLocked() is false then.
    if (isProtected(visibility) && isLocked(password)) return DeleteStep::askPassword;
    return DeleteStep::remove;
}

ProtectedItemRules::VisibilityStep ProtectedItemRules::changeVisibility(VisibilityType from,
                                                                        VisibilityType to,
                                                                        PasswordState password) {
    // Checked first, so choosing the same visibility again is no change even with no password set.
    if (from == to) return VisibilityStep::unchanged;
    if (!password.isSet) return VisibilityStep::refusedWithoutPassword;
    if (password.isUnlocked) return VisibilityStep::apply;
    return VisibilityStep::askPassword;
}

ProtectedItemRules::ClearStep ProtectedItemRules::requestClear(qint64 liveItemCount,
                                                               bool holdsProtectedItems,
                                                               bool isPasswordSet) {
    // A zero or negative count answers empty before any password check.
    if (liveItemCount <= 0) return ClearStep::empty;
    // A group without protected cards may go on to confirm with no password set.
    if (!isPasswordSet && holdsProtectedItems) return ClearStep::refusedWithoutPassword;
    return ClearStep::confirm;
}

ProtectedItemRules::ClearStep ProtectedItemRules::confirmClear(PasswordState password) {
    // Asked whether or not the group holds protected cards: while a password
    // exists, emptying the group is itself a guarded action.
    if (isLocked(password)) return ClearStep::askPassword;
    return ClearStep::clear;
}

}  // namespace corvantile
