// The panel's privacy-password prompt lets go of what was typed by every way
// out, on the real panel with its key monitor: the field's buffer is
// overwritten, not only dropped, so the typed password does not stay in the
// process's memory.
#include "StatusBar/StatusBarTestSupport.h"

#include "Views/Controls/FilledButton.h"
#include "Views/Overlays/PasswordOverlay.h"
#include "Views/Panel/HistoryMenuView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace corvantile::test {
namespace {

class PanelPasswordPromptWipeTest : public StatusBarFixture {
protected:
    // A new panel over a private card, its paste prompt asked for by Return,
    // with `typed` typed into its field; `kept` keeps a share of the field's
    // buffer.
    PasswordOverlay& promptWithTyped(const QString& typed, QString& kept) {
        controller.reset();
        makeController(3);
        setPassword(Password::locked);
        hidden = storedItem(QStringLiteral("a private card"), VisibilityType::private_);
        reload();
        openPanel();
        EXPECT_EQ(model->selectedItem()->id, hidden.id);
        keyboard.tap(keys::returnKey);
        EXPECT_EQ(model->pendingPasswordPasteItem()->id, hidden.id);
        auto* menu = controller->panel()->findChild<HistoryMenuView*>();
        EXPECT_NE(menu, nullptr);
        PasswordOverlay& prompt = *menu->passwordOverlay(PanelOverlayRow::pastePassword);
        clock.advance(PasswordOverlay::focusDelayMs);
        EXPECT_EQ(QApplication::focusWidget(), &prompt.passwordField());
        for (QChar letter : typed) {
            for (const TestKey& key : keys::all())
                if (key.text == QString(letter)) keyboard.tap(key);
        }
        EXPECT_EQ(prompt.passwordField().text(), typed);
        kept = prompt.passwordField().text();
        return prompt;
    }

    static bool overwritten(const QString& kept) {
        return !kept.isEmpty() &&
               std::all_of(kept.begin(), kept.end(), [](QChar c) { return c.isNull(); });
    }

    ClipboardItem hidden;
};

struct WayOut {
    const char* name;
    std::function<void(PasswordOverlay& prompt)> take;
};

TEST_F(PanelPasswordPromptWipeTest, EveryWayOutOverwritesWhatWasTyped) {
    const WayOut ways[] = {
        {"the cancel button",
         [](PasswordOverlay& prompt) {
             QTest::mouseClick(&prompt.cancelButton(), Qt::LeftButton);
         }},
        {"Escape", [this](PasswordOverlay&) { keyboard.tap(keys::escape); }},
        // With the prompt still asked for; a click outside the panel and the
        // hot key close it so.
        {"the panel closing", [this](PasswordOverlay&) { controller->closePanel(); }},
        {"the model dropping the prompt (an account switch)",
         [this](PasswordOverlay&) { model->resetTransientStateForAccountSwitch(); }},
    };
    for (const WayOut& way : ways) {
        SCOPED_TRACE(way.name);
        QString kept;
        PasswordOverlay& prompt = promptWithTyped(QStringLiteral("abacate"), kept);
        way.take(prompt);
        ASSERT_TRUE(slideEnded());
        drainEvents();
        EXPECT_TRUE(prompt.passwordField().text().isEmpty());
        EXPECT_TRUE(overwritten(kept)) << "left in memory: " << kept.toStdString();
        EXPECT_TRUE(log->filter("write ").isEmpty()) << "nothing was pasted";
    }

    // The panel itself going away with the prompt on screen (the program
    // quitting, the controller rebuilt).
    QString kept;
    promptWithTyped(QStringLiteral("abacate"), kept);
    controller.reset();
    EXPECT_TRUE(overwritten(kept)) << "left in memory: " << kept.toStdString();
}

}  // namespace
}  // namespace corvantile::test
