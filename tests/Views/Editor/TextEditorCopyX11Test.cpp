// Copying out of the text editor on a real X server: what another client
// finds on CLIPBOARD and PRIMARY after Ctrl+A and Ctrl+C in the content
// field, and whether the program's own clipboard monitor, polling the real
// clipboard for a whole app model over a real store, makes a card of it.
#include "Platform/FrontApplicationX11.h"
#include "Platform/SystemLog.h"
#include "Platform/X11Clipboard.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/ClipboardMonitor.h"
#include "Services/PasteboardService.h"
#include "Views/Editor/TextEditorPanelView.h"
#include "Views/Panel/PanelViewTestSupport.h"
#include "support/CaptureWatch.h"
#include "support/X11ClipboardTesting.h"

#include <QProcess>

using namespace corvantile;
using namespace corvantile::test;

namespace {

const QByteArray kHint = QByteArrayLiteral("x-kde-passwordManagerHint");

class TextEditorCopyX11Test : public PanelViewFixture {
protected:
    void SetUp() override {
        PanelViewFixture::SetUp();
        system = makeTestX11Clipboard();
        ASSERT_NE(system, nullptr) << "no X server with XFIXES on DISPLAY";
        service = std::make_shared<PasteboardService>(
            system, EncryptionKeyStore::shared(), Clock::system(), FrontApplicationX11::create());
        monitor = std::make_shared<ClipboardMonitor>(service, system, system->changeCount());
        QObject::connect(monitor.get(), &ClipboardMonitor::captureFinished, monitor.get(),
                         [this](bool delivered) { deliveries += delivered ? 1 : 0; });
        captures.emplace(*monitor, *system);
    }

    void TearDown() override {
        captures.reset();
        if (monitor) monitor->stop();
        PanelViewFixture::TearDown();
    }

    // The app model over the real store, capturing from the real clipboard.
    CorvantileAppModel& makeCapturingModel() {
        model.reset();
        CorvantileAppModel::Environment env = environment();
        env.pasteboard = system;
        model = CorvantileAppModel::create(persistence, monitor, service, *defaults, userA,
                                           std::move(env));
        settleLaunch();
        model->setIsPanelVisible(true);
        model->store().loadFirstPage();
        drainEvents();
        monitor->start();
        return *model;
    }

    qint64 storedCount() { return persistence->real().countItems(temp(), userA); }

    std::shared_ptr<X11Clipboard> system;
    std::shared_ptr<PasteboardService> service;
    std::shared_ptr<ClipboardMonitor> monitor;
    std::optional<CaptureWatch> captures;
    int deliveries = 0;
};

// The editor of a card that is not public marks what it copies and its
// selection secret, as the card's preview does: the monitor skips the copy
// and no public card of the private text is made (nor synced). A public
// card's copy is an ordinary one and becomes a card, through the same
// monitor.
TEST_F(TextEditorCopyX11Test, CopiesFromAProtectedCardsEditorCarryTheHintAndMakeNoCard) {
    struct Case {
        const char* name;
        VisibilityType visibility;
        bool marked;
    };
    const Case cases[] = {{"private", VisibilityType::private_, true},
                          {"semi-private", VisibilityType::semiPrivate, true},
                          {"public", VisibilityType::public_, false}};
    std::vector<ClipboardItem> cards;
    for (const Case& c : cases) {
        ClipboardItem card = textItem(QStringLiteral("words of the %1 card").arg(c.name));
        card.visibilityType = c.visibility;
        cards.push_back(card);
    }
    persistence->real().insertItems(cards);
    CorvantileAppModel& m = makeCapturingModel();

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        SystemLog::Capture log;
        const qint64 storedBefore = storedCount();
        const int deliveriesBefore = deliveries;
        const qint64 changeBefore = system->changeCount();

        m.openEditOverlay(cards[i]);
        TextEditorPanelView& view =
            show(std::make_unique<TextEditorPanelView>(m, clock), {420, 400});
        QPlainTextEdit& field = view.contentField();
        field.setFocus();
        field.moveCursor(QTextCursor::End);
        QTest::keyClicks(&field, QStringLiteral(" (edited)"));
        const QString copied = cards[i].textContent.value() + QStringLiteral(" (edited)");
        QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&field, Qt::Key_C, Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return system->changeCount() > changeBefore; }, 5000));

        for (const QString& selection : {QStringLiteral("clipboard"), QStringLiteral("primary")}) {
            SCOPED_TRACE(selection.toStdString());
            const QByteArray targets = readSelection(selection, QStringLiteral("TARGETS"));
            EXPECT_EQ(targets.split('\n').contains(kHint), c.marked) << targets.toStdString();
            if (c.marked) {
                EXPECT_EQ(readSelection(selection, QString::fromLatin1(kHint)), "secret");
            }
            EXPECT_EQ(readSelection(selection, QStringLiteral("UTF8_STRING")), copied.toUtf8())
                << "the text still pastes";
        }

        ASSERT_TRUE(captures->waitForLatestCapture(10000));
        if (c.marked) {
            EXPECT_EQ(deliveries, deliveriesBefore) << "the monitor handed the copy on";
            EXPECT_EQ(log.count("PasteboardService: skipped a copy marked secret by its owner"), 1);
            EXPECT_TRUE(waitForAsyncReads());
            EXPECT_EQ(storedCount(), storedBefore) << "the private text became a card";
        } else {
            EXPECT_EQ(deliveries, deliveriesBefore + 1);
            EXPECT_TRUE(waitFor([&] { return storedCount() == storedBefore + 1; }, 10000));
        }
        view.cancelAction();
        views.clear();
    }
}

}  // namespace
