#pragma once

#include "Models/VisibilityType.h"

#include <QString>

namespace corvantile {

// What the privacy password of the current user allows at this moment.
struct PasswordState {
    // A password is stored for the user.
    bool isSet = false;
    // It was typed since the panel last closed.
    bool isUnlocked = false;
};

// The privacy-password rules of the actions on single cards and on the
// temporary group: what may run at once, what waits for the password, and
// what is refused outright because no password is set yet. Private and
// semi-private cards are protected; copying asks only for private ones.
// Each function answers for one moment and keeps nothing.
class ProtectedItemRules {
public:
    ProtectedItemRules() = delete;

    // The refusal shown whenever an action needs a password and none is set.
    static inline const QString passwordNotSetMessage = QStringLiteral("请先在设置中设置隐私密码");

    static bool isProtected(VisibilityType visibility);

    // Copying a card to the clipboard (with or without the paste). The
    // account's refusal comes first, whatever the card.
    enum class CopyStep { refusedByAccount, refusedWithoutPassword, askPassword, copy };
    static CopyStep copy(VisibilityType visibility, const QString& pasteDisabledReason,
                         PasswordState password);

    // Deleting a card from the strip or the card menu, and the same card once
    // the delete confirmation was accepted.
    enum class DeleteStep { refusedWithoutPassword, confirm, askPassword, remove };
    static DeleteStep remove(VisibilityType visibility, bool confirmBeforeDelete,
                             PasswordState password);
    static DeleteStep removeConfirmed(VisibilityType visibility, PasswordState password);

    // Changing a card's visibility. Every change needs a password to exist,
    // also one towards public.
    enum class VisibilityStep { unchanged, refusedWithoutPassword, askPassword, apply };
    static VisibilityStep changeVisibility(VisibilityType from, VisibilityType to,
                                           PasswordState password);

    // Emptying the temporary group: asked for with the group's live count and
    // whether it holds protected cards, then confirmed.
    enum class ClearStep { empty, refusedWithoutPassword, confirm, askPassword, clear };
    static ClearStep requestClear(qint64 liveItemCount, bool holdsProtectedItems,
                                  bool isPasswordSet);
    static ClearStep confirmClear(PasswordState password);
};

}  // namespace corvantile
