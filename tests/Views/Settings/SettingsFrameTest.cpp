// The settings window's frame: the column and its slots, the toast, the
// overlay stack, the Accessibility alert and the card container's look.
#include "Views/Overlays/OverlayStack.h"
#include "Views/Overlays/ToastView.h"
#include "Views/Settings/RetentionShortenConfirmOverlay.h"
#include "Views/Settings/SettingsCard.h"
#include "Views/Settings/SettingsViewTestSupport.h"
#include "Views/Style/Color.h"
#include "Views/Style/FusionAppearance.h"

#include <QScrollArea>
#include <QScrollBar>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// Adds nothing to SettingsViewFixture. Each test takes its model from makeModel and its window
// from showView. The window lives in the fixture's view pointer until TearDown, or until the next
// showView replaces it.
class SettingsFrameTest : public SettingsViewFixture {};

// Where a child of the view lies among its siblings (a later one is drawn above).
int stackingIndex(const QWidget& view, const QWidget* child) {
    // QObject::children() keeps siblings in creation order, and raise() moves a child to the end,
    // so a higher index is painted above a lower one. A widget that is not a direct child gives
    // -1. The const_cast is there only because the list holds non-const pointers.
    return int(view.children().indexOf(const_cast<QWidget*>(child)));
}

// Measures each shown card in the column's own coordinates. A card spans the view's width less one
// inset on each side. The first card starts one inset down, and each later card starts one
// columnSpacing below the end of the one before it.
TEST_F(SettingsFrameTest, TheCardsStandInTheirOrderAndSpanTheColumn) {
    CorvantileAppModel& model = makeModel();
    // Trusted, so the Accessibility card stays hidden. The 700-pixel height makes the column
    // taller than the window, which the scrolling checks further down need.
    SettingsView& v = showView(model, true, {520, 700});
    // Trusted, notifications off: every entry but the Accessibility card shows.
    int previousBottom = 0;
    // SettingsEntry values are walked as integers from 1 through settingsEntryCount, so the enum
    // is numbered from 1 with no gaps.
    for (int n = 1; n <= settingsEntryCount; ++n) {
        const auto entry = SettingsEntry(n);
        SCOPED_TRACE(n);
        ASSERT_EQ(v.isEntryShown(entry), entry != SettingsEntry::accessibilityCard);
        // Hidden entries are skipped before previousBottom is updated, so spacing is measured only
        // between cards that are actually laid out.
        if (!v.isEntryShown(entry)) continue;
        QWidget* card = v.entry(entry);
        ASSERT_NE(card, nullptr);
        const QRect frame(card->mapTo(v.column(), QPoint()), card->size());
        EXPECT_EQ(frame.width(), v.width() - 2 * SettingsView::columnInset);
        EXPECT_EQ(frame.left(), SettingsView::columnInset);
        // A previousBottom of 0 means no card has been measured yet, and that one must sit exactly
        // at the inset.
        if (previousBottom > 0) {
            EXPECT_EQ(frame.top() - previousBottom, SettingsView::columnSpacing);
        } else {
            EXPECT_EQ(frame.top(), SettingsView::columnInset);
        }
        // QRect::bottom() is inclusive. A card at top 24 with height 100 has bottom 123, so the
        // next card's gap is measured from 124.
        previousBottom = frame.bottom() + 1;
    }
    // Only these six entries must be SettingsCard instances. Other slots may hold other widget
    // types, such as banners.
    for (SettingsEntry entry :
         {SettingsEntry::generalCard, SettingsEntry::appearanceCard, SettingsEntry::renderingCard,
          SettingsEntry::shortcutCard, SettingsEntry::cardMenuShortcutCard,
          SettingsEntry::groupSwitchShortcutCard}) {
        EXPECT_NE(qobject_cast<SettingsCard*>(v.entry(entry)), nullptr) << int(entry);
    }

    // Taller than the window: the column scrolls under the toast, which stays.
    QScrollBar* bar = v.scrollArea()->verticalScrollBar();
    // Without a positive maximum the column does not scroll, and the toast and card offsets below
    // would prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    model.showToast(QStringLiteral("已复制"), 2);
    // The toast's capsule and a card are both mapped into view coordinates before scrolling, so
    // their offsets afterwards can be compared directly.
    const QPoint toastBefore = v.toast().mapTo(&v, v.toast().capsuleRect().topLeft().toPoint());
    const QPoint cardBefore = v.entry(SettingsEntry::shortcutCard)->mapTo(&v, QPoint());
    bar->setValue(bar->maximum());
    drainEvents();
    // The toast is a sibling laid over the scroll area, not part of its content, so scrolling to
    // the end leaves it where it was. The card moves up by exactly the scrolled distance.
    EXPECT_EQ(v.toast().mapTo(&v, v.toast().capsuleRect().topLeft().toPoint()), toastBefore);
    EXPECT_EQ(v.entry(SettingsEntry::shortcutCard)->mapTo(&v, QPoint()).y(),
              cardBefore.y() - bar->maximum());
    // The widening of the window widens the cards with it.
    v.resize(680, 700);
    // Draining lets the resize run through the layouts. The literal 48 is the loop's 2 ×
    // columnInset written out: 680 − 48 = 632.
    drainEvents();
    EXPECT_EQ(v.entry(SettingsEntry::generalCard)->width(), 680 - 48);
}

// No events are drained between each change and its check, so each slot's shown state must follow
// the call at once.
TEST_F(SettingsFrameTest, SlotsWithConditionsFollowTheTrustAndTheNotificationSettings) {
    CorvantileAppModel& model = makeModel();
    // Untrusted, so the Accessibility slot counts as shown. Plain placeholder widgets are put in
    // the three conditional slots so their visibility can be queried.
    SettingsView& v = showView(model, false);
    v.setEntry(SettingsEntry::accessibilityCard, new QWidget);
    v.setEntry(SettingsEntry::notificationSuggestBanner, new QWidget);
    v.setEntry(SettingsEntry::accountCard, new QWidget);
    EXPECT_TRUE(v.isEntryShown(SettingsEntry::accessibilityCard));
    EXPECT_TRUE(v.isEntryShown(SettingsEntry::notificationSuggestBanner));
    EXPECT_TRUE(v.isEntryShown(SettingsEntry::accountCard));

    // Trust given after the window opened hides the Accessibility slot, while the account slot
    // keeps no such condition.
    v.setAccessibilityTrusted(true);
    EXPECT_FALSE(v.isEntryShown(SettingsEntry::accessibilityCard));
    // The banner is shown only while it is not dismissed and system notifications are off. Undoing
    // the dismissal brings it back, and turning notifications on hides it again.
    model.setSystemNotifBannerDismissed(true);
    EXPECT_FALSE(v.isEntryShown(SettingsEntry::notificationSuggestBanner));
    model.setSystemNotifBannerDismissed(false);
    EXPECT_TRUE(v.isEntryShown(SettingsEntry::notificationSuggestBanner));
    model.setSystemNotificationsEnabled(true);
    EXPECT_FALSE(v.isEntryShown(SettingsEntry::notificationSuggestBanner));
}

// Opening untrusted alerts once, aimed at the view's own window. Hiding and showing the same view
// alerts again.
TEST_F(SettingsFrameTest, TheAccessibilityAlertComesAtEachShowWhileUntrusted) {
    CorvantileAppModel& model = makeModel();
    SettingsView& untrusted = showView(model, false);
    EXPECT_EQ(accessibilityAlerts, 1);
    EXPECT_EQ(alertWindow, untrusted.window());
    untrusted.hide();
    untrusted.show();
    drainEvents();
    EXPECT_EQ(accessibilityAlerts, 2);

    // showView replaces the untrusted view with a trusted one. The count must stay at 2.
    showView(model, true);
    EXPECT_EQ(accessibilityAlerts, 2) << "a trusted process is not asked";
}

// The fixture's InstantAnimations end slides at once, so presence reads 1.0 right after showToast
// without waiting.
TEST_F(SettingsFrameTest, TheToastSlidesInChangesInPlaceAndSlidesOut) {
    CorvantileAppModel& model = makeModel();
    SettingsView& v = showView(model);
    ToastView& toast = v.toast();
    EXPECT_FALSE(toast.isVisible());

    model.showToast(QStringLiteral("已复制"), 2);
    EXPECT_TRUE(toast.isVisible());
    EXPECT_EQ(toast.text(), QStringLiteral("已复制"));
    EXPECT_DOUBLE_EQ(toast.presence(), 1.0);
    // The capsule sits 16 pixels from the top and is centred within half a pixel, whatever the
    // window's width.
    const QRectF capsule = toast.capsuleRect();
    EXPECT_DOUBLE_EQ(capsule.top(), 16);
    EXPECT_NEAR(capsule.center().x(), v.width() / 2.0, 0.5);

    // The capsule: black at 75 % over the window, white text.
    const QImage shot = grabImage(v);
    // The fill is sampled six pixels in from the capsule's left end on its middle row, clear of
    // the rounded end and the text. The window colour comes from a corner of the view.
    const QColor fill = pixelAt(shot, QPoint(int(capsule.left()) + 6, int(capsule.center().y())));
    const QColor window = pixelAt(shot, QPoint(3, 3));
    // Black at 75 % over the window leaves a quarter of each channel. A window red of 236 gives
    // about 59 inside the capsule, within 3 for rounding.
    EXPECT_NEAR(fill.red(), window.red() * 0.25, 3);
    EXPECT_NEAR(fill.blue(), window.blue() * 0.25, 3);
    bool whiteText = false;
    // The middle row is scanned, leaving 16 pixels at each end, until a pixel lighter than 200
    // turns up. That is the white text.
    for (int x = int(capsule.left()) + 16; x < int(capsule.right()) - 16 && !whiteText; ++x)
        whiteText = pixelAt(shot, QPoint(x, int(capsule.center().y()))).lightness() > 200;
    EXPECT_TRUE(whiteText);

    // A second toast while one is shown changes only the text. It stays presented, with no slide
    // out and back in.
    model.showToast(QStringLiteral("已保存"), 2);
    EXPECT_EQ(toast.text(), QStringLiteral("已保存"));
    EXPECT_TRUE(toast.isPresented());
    // The 2 passed to showToast is in seconds: advancing the manual clock by 2000 ms ends it, and
    // draining lets the slide-out finish.
    clock.advance(2000);
    drainEvents();
    EXPECT_FALSE(toast.isPresented());
    EXPECT_FALSE(toast.isVisible());
}

// Opens the three overlays through the model's phases and checks that each one covers the whole
// view. It also checks their sibling order: scroll area, toast, import, export, retention
// confirmation.
TEST_F(SettingsFrameTest, TheRetentionConfirmationLiesAboveTheExportAboveTheImportAboveTheToast) {
    CorvantileAppModel& model = makeModel();
    SettingsView& v = showView(model);
    OverlayStack& overlays = v.overlays();
    // The import and export slots get blank widgets, since this test checks only their placement.
    // The retention slot keeps its own confirmation overlay, which is read further down.
    overlays.setContent(SettingsOverlaySlot::importReady, new QWidget);
    overlays.setContent(SettingsOverlaySlot::exportPlaintextConfirm, new QWidget);

    model.setImportPhase(ImportPhase::folderReady(dir.filePath("work")));
    model.setExportPhase(ExportPhase::plaintextConfirm);
    model.showToast(QStringLiteral("提示"), 2);
    // The request's last value, 4, is the count that appears in the overlay's question below.
    model.setPendingRetentionShorten(RetentionShortenRequest{TemporaryRetentionLevel::month(1),
                                                             TemporaryRetentionLevel::day(3), 4});

    // Each shown slot must be visible and fill v.rect() exactly, so that it dims the whole window.
    for (SettingsOverlaySlot slot :
         {SettingsOverlaySlot::importReady, SettingsOverlaySlot::exportPlaintextConfirm,
          SettingsOverlaySlot::retentionShorten}) {
        EXPECT_TRUE(overlays.isShown(slot));
        EXPECT_TRUE(overlays.slot(slot)->isVisible());
        EXPECT_EQ(overlays.slot(slot)->geometry(), v.rect());
    }
    EXPECT_FALSE(overlays.isShown(SettingsOverlaySlot::importInstruction));
    EXPECT_FALSE(overlays.isShown(SettingsOverlaySlot::exportProgress));
    // stackingIndex compares sibling positions. The scroll area must lie below the toast, and each
    // overlay above the one before it.
    const int toast = stackingIndex(v, &v.toast());
    const int import = stackingIndex(v, overlays.slot(SettingsOverlaySlot::importReady));
    const int exporting =
        stackingIndex(v, overlays.slot(SettingsOverlaySlot::exportPlaintextConfirm));
    const int retention = stackingIndex(v, overlays.slot(SettingsOverlaySlot::retentionShorten));
    EXPECT_LT(stackingIndex(v, v.scrollArea()), toast);
    EXPECT_LT(toast, import);
    EXPECT_LT(import, exporting);
    EXPECT_LT(exporting, retention);
    EXPECT_EQ(v.retentionOverlay().question(),
              QStringLiteral("是否删除 4 条较旧的条目并应用新的保留期限？"));

    // The confirm handler clears the request before the level changes.
    bool pendingWhenLevelChanged = true;
    // Records, at the moment the level becomes three days, whether the request was still pending.
    // It starts true, so a signal that never fires also fails the check.
    QObject::connect(&model, &CorvantileAppModel::temporaryRetentionLevelChanged, &v, [&] {
        if (model.temporaryRetentionLevel() == TemporaryRetentionLevel::day(3))
            pendingWhenLevelChanged = model.pendingRetentionShorten().has_value();
    });
    // Confirming applies the request's new level and closes the retention overlay.
    v.confirmRetentionShorten();
    EXPECT_FALSE(pendingWhenLevelChanged);
    EXPECT_EQ(model.temporaryRetentionLevel(), TemporaryRetentionLevel::day(3));
    EXPECT_FALSE(overlays.isShown(SettingsOverlaySlot::retentionShorten));
    // Without a request the confirm does nothing.
    v.confirmRetentionShorten();
    EXPECT_EQ(model.temporaryRetentionLevel(), TemporaryRetentionLevel::day(3));
}

// The container's look, drawn alone on transparency: the control background
// at 50 % inside, the label colour at 6 % along the edge; the alert tint adds
// red at 10 % and a red edge at 30 %.
TEST_F(SettingsFrameTest, TheCardContainerFillsAtHalfAndOutlinesFaintly) {
    // Each case gives the tint, the alpha expected at the card's centre, and whether red must
    // dominate. The alert's 0.55 is 10 % red over the 50 % fill: 0.1 + 0.5 × 0.9 = 0.55.
    struct Case {
        SettingsCard::Tint tint;
        double fillAlpha;
        bool reddish;
    };
    for (const Case& c : {Case{SettingsCard::Tint::plain, 0.5, false},
                          Case{SettingsCard::Tint::alert, 0.55, true}}) {
        SettingsCard card(c.tint);
        card.resize(300, 120);
        const QImage image = renderOnTransparency(card);
        const QColor inside = pixelAt(image, QPoint(150, 60));
        EXPECT_NEAR(inside.alphaF(), c.fillAlpha, 0.02);
        // The edge is read at the last column, mid-height, where the outline is drawn over the
        // fill. For the plain tint, 6 % over 0.5 gives about 0.53, which is above 0.515 and below
        // the 0.6 bound. The alert's 30 % red edge is allowed up to 0.75.
        const QColor edge = pixelAt(image, QPoint(299, 60));
        EXPECT_GT(edge.alphaF(), inside.alphaF() + 0.015) << "the outline adds to the fill";
        EXPECT_LT(edge.alphaF(), c.reddish ? 0.75 : 0.6);
        if (c.reddish) {
            EXPECT_GT(inside.red(), inside.blue() + 10);
            EXPECT_GT(edge.red(), edge.green() + 40);
        } else {
            EXPECT_NEAR(inside.red(), inside.blue(), 3);
        }
        // The corner stays open: radius 10.
        EXPECT_LT(pixelAt(image, QPoint(0, 0)).alphaF(), 0.05);
    }
}

// The card keeps its drawn container between repaints: a new size or a new
// palette must draw it again, exactly as a new card would.
TEST_F(SettingsFrameTest, TheCardContainerIsDrawnAgainForANewSizeOrPalette) {
    // The application palette is global, so the original is kept and restored at the end to keep
    // it from reaching later tests.
    const QPalette palette = QApplication::palette();
    QApplication::setPalette(FusionAppearance::lightPalette());
    // Each tint checks that the card's kept drawing matches a freshly made card after every
    // palette or size change. The comparison is exact, pixel for pixel.
    for (const SettingsCard::Tint tint : {SettingsCard::Tint::plain, SettingsCard::Tint::alert}) {
        SettingsCard card(tint);
        card.resize(300, 120);
        // Set again inside the loop because the previous pass ended on the dark palette.
        QApplication::setPalette(FusionAppearance::lightPalette());
        const QImage light = renderOnTransparency(card);
        // Builds a new card of the same tint at the given size, so that no drawing is left over
        // from an earlier paint.
        const auto fresh = [tint](QSize size) {
            SettingsCard other(tint);
            other.resize(size);
            return renderOnTransparency(other);
        };
        EXPECT_TRUE(light == fresh({300, 120}));
        QApplication::setPalette(FusionAppearance::darkPalette());
        const QImage dark = renderOnTransparency(card);
        // The dark rendering must differ from the light one. Otherwise the equality on the next
        // line could pass on a stale drawing.
        EXPECT_FALSE(dark == light);
        EXPECT_TRUE(dark == fresh({300, 120}));
        // Height and width change in separate steps, so each size change must trigger a fresh
        // drawing on its own.
        card.resize(300, 180);
        EXPECT_TRUE(renderOnTransparency(card) == fresh({300, 180}));
        card.resize(260, 180);
        EXPECT_TRUE(renderOnTransparency(card) == fresh({260, 180}));
    }
    QApplication::setPalette(palette);
}

}  // namespace

namespace {

// The appearance may change while the window is open: secondary texts take
// the new palette's colour.
TEST_F(SettingsFrameTest, SecondaryTextsFollowAChangeOfThePalette) {
    // The view opens under the light palette, and infoText is one of its secondary labels.
    QApplication::setPalette(FusionAppearance::lightPalette());
    SettingsView& v = showView(makeModel());
    QLabel* note = v.findChild<QLabel*>(QStringLiteral("infoText"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->palette().color(QPalette::WindowText),
              Color::secondaryLabel(Color::Appearance::light));
    // The palette change reaches the label only through queued change events, hence drainEvents
    // before the check.
    QApplication::setPalette(FusionAppearance::darkPalette());
    drainEvents();
    EXPECT_EQ(note->palette().color(QPalette::WindowText),
              Color::secondaryLabel(Color::Appearance::dark));
    // Leaves the light palette set, not whatever palette was in place before the test.
    QApplication::setPalette(FusionAppearance::lightPalette());
}

}  // namespace
