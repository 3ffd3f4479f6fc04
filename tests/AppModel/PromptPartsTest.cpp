// The parts that hold the state of the panel's prompts and of the editor:
// what each request gives back, and that each field notifies alone and only
// when it changed.
#include "AppModel/DeleteConfirmation.h"
#include "AppModel/EditorSession.h"
#include "AppModel/PasswordPrompts.h"
#include "AppModel/RetentionPrompt.h"

#include <QMetaMethod>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace corvantile;

namespace prompt_parts_test {

// The notices of every signal a part declares, by signal name.
class Notices {
public:
    // methodOffset skips the signals inherited from QObject, such as destroyed, so only the part
    // class's own signals get a spy; signals from any intermediate base class would be skipped as
    // well.
    explicit Notices(QObject& part) {
        const QMetaObject* meta = part.metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal) continue;
            m_spies[QString::fromLatin1(method.name())] =
                std::make_unique<QSignalSpy>(&part, method);
        }
    }
    // The names of the signals sent since the last call, each with its count.
    std::map<QString, int> take() {
        std::map<QString, int> sent;
        for (auto& [name, spy] : m_spies) {
            if (spy->count() > 0) sent[name] = int(spy->count());
            spy->clear();
        }
        return sent;
    }

private:
    std::map<QString, std::unique_ptr<QSignalSpy>> m_spies;
};

// Text cards carry their text and other cards a source file name, which the editor test expects to
// become the edit content or the edit title.
ClipboardItem card(const QString& id, ContentType type = ContentType::text) {
    ClipboardItem item;
    item.id = id;
    item.contentType = type;
    if (type == ContentType::text) {
        item.textContent = QStringLiteral("正文 %1").arg(id);
    } else {
        item.sourceFileName = QStringLiteral("截图 %1.png").arg(id);
    }
    return item;
}

// takeVisibility gives a request only when both the card and the level were set; in all four cases
// it closes both fields.
TEST(PasswordPromptsTest, AVisibilityRequestIsGivenBackOnlyWhenCardAndLevelWereBothSet) {
    struct Case {
        const char* name;
        bool item;
        bool level;
        bool givesRequest;
    };
    const Case cases[] = {
        {"both", true, true, true},
        {"cardOnly", true, false, false},
        {"levelOnly", false, true, false},
        {"neither", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PasswordPrompts prompts;
        if (c.item) prompts.setPendingPasswordVisibilityItem(card("a"));
        if (c.level) prompts.setPendingPasswordVisibilityChange(VisibilityType::private_);
        const auto request = prompts.takeVisibility();
        EXPECT_EQ(request.has_value(), c.givesRequest);
        if (request) {
            EXPECT_EQ(request->first.id, "a");
            EXPECT_EQ(request->second, VisibilityType::private_);
        }
        // The prompt is closed either way.
        EXPECT_FALSE(prompts.pendingPasswordVisibilityItem());
        EXPECT_FALSE(prompts.pendingPasswordVisibilityChange());
    }
}

// askPaste stores the action before the card, so a listener on the card's change signal already
// reads the new action; taking the request closes the card.
TEST(PasswordPromptsTest, ACopyRequestKeepsItsActionAndTheActionIsSetBeforeTheCard) {
    PasswordPrompts prompts;
    EXPECT_FALSE(prompts.takePaste()) << "nothing while the prompt is closed";

    QList<PasswordProtectedAction> actionWhenShown;
    QObject::connect(&prompts, &PasswordPrompts::pendingPasswordPasteItemChanged, [&] {
        if (prompts.pendingPasswordPasteItem())
            actionWhenShown << prompts.pendingPasswordPasteAction();
    });
    prompts.askPaste(card("b"), PasswordProtectedAction::copyWithoutPaste);
    EXPECT_EQ(actionWhenShown, QList{PasswordProtectedAction::copyWithoutPaste});

    const auto request = prompts.takePaste();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->first.id, "b");
    EXPECT_EQ(request->second, PasswordProtectedAction::copyWithoutPaste);
    EXPECT_FALSE(prompts.pendingPasswordPasteItem());
}

// A reset notifies once for each field that held a value (here the delete card and the title), and
// nothing for fields already empty.
TEST(PasswordPromptsTest, AResetNotifiesOnlyWhatWasOpen) {
    PasswordPrompts prompts;
    prompts.setPendingPasswordDeleteItem(card("c"));
    prompts.setCustomTitleInput(QStringLiteral("标题"));
    Notices notices(prompts);

    prompts.reset();
    EXPECT_EQ(notices.take(), (std::map<QString, int>{{"customTitleInputChanged", 1},
                                                      {"pendingPasswordDeleteItemChanged", 1}}));
    EXPECT_FALSE(prompts.pendingPasswordDeleteItem());
    EXPECT_TRUE(prompts.customTitleInput().isEmpty());

    prompts.reset();
    EXPECT_TRUE(notices.take().empty()) << "closed prompts do not notify again";
}

// openEdit fills both inputs before announcing the card: a text card gives an empty title and its
// text as content, an image gives its file name as title and no content, and the earlier title
// "上一次" is replaced either way.
TEST(EditorSessionTest, AnEditStartsFromTheCardAndItsFieldsAreReadyWhenTheCardAppears) {
    struct Case {
        const char* name;
        ClipboardItem item;
        QString title;
        QString content;
    };
    const Case cases[] = {
        {"text", card("t"), QString(), QStringLiteral("正文 t")},
        {"image", card("i", ContentType::image), QStringLiteral("截图 i.png"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorSession session;
        session.setEditTitleInput(QStringLiteral("上一次"));
        QStringList seenWhenOpened;
        QObject::connect(&session, &EditorSession::pendingEditItemChanged, [&] {
            if (session.pendingEditItem())
                seenWhenOpened << session.editTitleInput() << session.editContentInput();
        });
        session.openEdit(c.item);
        EXPECT_EQ(seenWhenOpened, (QStringList{c.title, c.content}));

        Notices notices(session);
        // closeEdit clears the card and both inputs, with exactly one notice for the card.
        session.closeEdit();
        EXPECT_FALSE(session.pendingEditItem());
        EXPECT_TRUE(session.editTitleInput().isEmpty());
        EXPECT_TRUE(session.editContentInput().isEmpty());
        EXPECT_EQ(notices.take().count("pendingEditItemChanged"), 1u);
    }
}

// startNewText clears the stale title, so it notifies for the title and the panel only; setting
// the same content twice notifies once; the reset then notifies only for the two fields that
// differed from their empty state.
TEST(EditorSessionTest, ANewTextOpensEmptyAndEachFieldNotifiesAlone) {
    EditorSession session;
    session.setNewTextTitleInput(QStringLiteral("旧"));
    Notices notices(session);

    session.startNewText();
    EXPECT_TRUE(session.showNewTextPanel());
    EXPECT_EQ(notices.take(), (std::map<QString, int>{{"newTextTitleInputChanged", 1},
                                                      {"showNewTextPanelChanged", 1}}));

    session.setNewTextContentInput(QStringLiteral("内容"));
    session.setNewTextContentInput(QStringLiteral("内容"));
    EXPECT_EQ(notices.take(), (std::map<QString, int>{{"newTextContentInputChanged", 1}}));

    session.reset();
    EXPECT_FALSE(session.showNewTextPanel());
    EXPECT_TRUE(session.newTextContentInput().isEmpty());
    EXPECT_EQ(notices.take(), (std::map<QString, int>{{"newTextContentInputChanged", 1},
                                                      {"showNewTextPanelChanged", 1}}));
}

// commit calls the preview only for a shorter level: the same level is unchanged and a longer one
// applies without counting; a shorter one that deletes 0 applies, while one that deletes 3 stores
// a request with the old level, the new level and the count, sending one notice.
TEST(RetentionPromptTest, OnlyAShorterLevelThatWouldDeleteAsksFirst) {
    using Level = TemporaryRetentionLevel;
    using Step = RetentionPrompt::Step;
    struct Case {
        const char* name;
        Level level;
        qint64 doomed;
        Step step;
        bool previewed;
    };
    const Level current = Level::month(1);
    const Case cases[] = {
        {"sameLevel", Level::month(1), 5, Step::unchanged, false},
        {"longerLevel", Level::year(1), 5, Step::apply, false},
        {"shorterDeletingNothing", Level::day(1), 0, Step::apply, true},
        {"shorterDeletingSome", Level::day(1), 3, Step::confirm, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RetentionPrompt prompt;
        QSignalSpy notices(&prompt, &RetentionPrompt::pendingRetentionShortenChanged);
        bool previewed = false;
        const Step step = prompt.commit(current, c.level, [&](const Level& asked) {
            previewed = true;
            EXPECT_EQ(asked, c.level);
            return c.doomed;
        });
        EXPECT_EQ(step, c.step);
        EXPECT_EQ(previewed, c.previewed);
        if (c.step == Step::confirm) {
            EXPECT_EQ(prompt.pendingRetentionShorten(),
                      (RetentionShortenRequest{current, c.level, c.doomed}));
            EXPECT_EQ(notices.count(), 1);
        } else {
            EXPECT_FALSE(prompt.pendingRetentionShorten());
            EXPECT_EQ(notices.count(), 0);
        }
    }
}

// Setting the same id twice notifies once; take returns the id and clears it, which is the second
// notice, and a second take finds nothing.
TEST(DeleteConfirmationTest, TakingTheQuestionGivesItsCardOnce) {
    DeleteConfirmation confirmation;
    QSignalSpy notices(&confirmation, &DeleteConfirmation::pendingDeleteIdChanged);
    confirmation.setPendingDeleteId(QStringLiteral("d"));
    confirmation.setPendingDeleteId(QStringLiteral("d"));
    EXPECT_EQ(notices.count(), 1);
    EXPECT_EQ(confirmation.take(), QStringLiteral("d"));
    EXPECT_EQ(confirmation.take(), std::nullopt);
    EXPECT_EQ(notices.count(), 2);
}

}  // namespace prompt_parts_test
