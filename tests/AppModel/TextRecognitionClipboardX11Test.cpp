// The text read from an image card on the real X clipboard: copied or pasted,
// the text of a private or semi-private image goes out with the password
// managers' mark of a secret, as that card's own text does, so other
// clipboard histories keep it no more than the card; a public image's text
// goes out plain. Recognition runs the real engine on pictures drawn at test
// time; what another client finds is read with xclip.
#include "AppModel/AppModelActionsFixture.h"
#include "AppModel/TextRecognitionAction.h"
#include "Models/UUIDv7Generator.h"
#include "Platform/Pasteboard.h"
#include "support/TextPicture.h"
#include "support/X11ClipboardTesting.h"

using namespace corvantile;
using namespace corvantile::test;

namespace {

QByteArray readClipboard(const QString& target) {
    return readSelection(QStringLiteral("clipboard"), target);
}

class TextRecognitionClipboardX11Test : public AppModelActionsFixture {
protected:
    void SetUp() override {
        AppModelActionsFixture::SetUp();
        system = makeTestX11Clipboard();
        ASSERT_NE(system, nullptr) << "no X server with XFIXES on DISPLAY";
        recording = std::make_shared<RecordingPasteboardService>(
            log, std::make_shared<PasteboardService>(system, EncryptionKeyStore::shared(), clock,
                                                     front));
    }

    std::shared_ptr<X11Clipboard> system;
};

// A bound for a stuck recognition, not a speed goal: the Chinese model is
// slow to load on a busy machine.
constexpr int kRecognitionBoundMs = 240'000;

TEST_F(TextRecognitionClipboardX11Test, TheTextOfAProtectedImageGoesOutMarkedSecret) {
    struct Case {
        const char* name;
        VisibilityType visibility;
        OCRAction action;
        QString words;
        bool marked;
    };
    const Case cases[] = {
        {"private, copied", VisibilityType::private_, OCRAction::copy, "Fresh words", true},
        {"semi-private, pasted", VisibilityType::semiPrivate, OCRAction::paste, "Hello World 2025",
         true},
        {"public, pasted", VisibilityType::public_, OCRAction::paste, "Quiet river", false},
    };
    CorvantileAppModel& m = makeActionModel();
    const QByteArray hint = Pasteboard::passwordManagerHintType().toUtf8();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settleTimers();
        ASSERT_TRUE(system->write({{Pasteboard::plainTextType(), QByteArray("before")}}));
        ClipboardItem card;
        card.id = UUIDv7Generator::generate();
        card.contentType = ContentType::image;
        card.imageData = textPicture({{c.words, {40, 120}}});
        card.groupId = temp();
        card.visibilityType = c.visibility;

        m.performOCRAction(card, c.action);
        const QString done = c.action == OCRAction::copy ? TextRecognitionAction::copiedMessage
                                                         : TextRecognitionAction::pastedMessage;
        ASSERT_TRUE(waitFor([&] { return m.toastMessage() == done; }, kRecognitionBoundMs));

        const QList<QByteArray> targets = readClipboard(QStringLiteral("TARGETS")).split('\n');
        EXPECT_EQ(targets.contains(hint), c.marked) << targets.join(' ').toStdString();
        if (c.marked) {
            EXPECT_EQ(readClipboard(QString::fromUtf8(hint)), Pasteboard::secretHint());
        }
        EXPECT_EQ(readClipboard(QStringLiteral("UTF8_STRING")), c.words.toUtf8())
            << "the text still pastes";
    }
}

}  // namespace
