#include "Views/Overlays/ToastView.h"

#include "Views/Style/ViewFont.h"
#include "support/Screenshots.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

using namespace corvantile;
using namespace corvantile::test;

namespace {

// What differs between the panel's toast and the settings window's.
struct ToastWindowCase {
    const char* window;
    ToastView::Style style;
    qreal top;
    qreal horizontalPadding;
    qreal verticalPadding;
    // The widest capsule in a toast 300 wide.
    qreal widestIn300;
    double fillAlpha;
    bool shadow;
    bool slides;
};

std::vector<ToastWindowCase> toastWindowCases() {
    return {
        {"panel", ToastView::Style::panel(), 15, 14, 8, 300, 0.48, true, false},
        {"settings", ToastView::Style::settingsWindow(), 16, 16, 10, 268, 0.75, false, true},
    };
}

QFontMetricsF toastMetrics() {
    return QFontMetricsF(ViewFont::system(12, QFont::DemiBold));
}

TEST(ToastView, EachWindowsCapsuleSitsBelowTheTopCentredAndPaddedAroundTheText) {
    InstantAnimations instant;
    useViewFonts();
    const QString message = QStringLiteral("已复制到剪贴板");
    for (const ToastWindowCase& c : toastWindowCases()) {
        SCOPED_TRACE(c.window);
        ToastView toast(c.style);
        toast.resize(600, 200);
        toast.setMessage(message);
        const QRectF capsule = toast.capsuleRect();
        EXPECT_DOUBLE_EQ(capsule.top(), c.top);
        EXPECT_DOUBLE_EQ(capsule.center().x(), 300);
        EXPECT_DOUBLE_EQ(capsule.width(),
                         toastMetrics().horizontalAdvance(message) + 2 * c.horizontalPadding);
        EXPECT_DOUBLE_EQ(capsule.height(), toastMetrics().height() + 2 * c.verticalPadding);

        // A message wider than the toast: the capsule stops at the window's
        // margin and the text is cut short.
        toast.resize(300, 200);
        toast.setMessage(QString(80, QChar(0x540C)));
        EXPECT_DOUBLE_EQ(toast.capsuleRect().width(), c.widestIn300);
        EXPECT_DOUBLE_EQ(toast.capsuleRect().center().x(), 150);
    }
}

TEST(ToastView, EachWindowsCapsuleIsBlackAtItsOpacityWithWhiteTextAndItsShadow) {
    InstantAnimations instant;
    useViewFonts();
    for (const ToastWindowCase& c : toastWindowCases()) {
        SCOPED_TRACE(c.window);
        ToastView toast(c.style);
        toast.resize(400, 120);
        toast.setMessage(QStringLiteral("已保存"));
        const QRectF capsule = toast.capsuleRect();
        const QImage image = renderOnTransparency(toast);
        const QColor fill =
            pixelAt(image, QPoint(int(capsule.left()) + 6, int(capsule.center().y())));
        EXPECT_EQ(fill.rgb() & 0xFFFFFF, 0u);
        // Over the panel's shadow the fill is a little denser.
        EXPECT_NEAR(fill.alphaF(), c.fillAlpha, c.shadow ? 0.1 : 0.01);
        EXPECT_GE(fill.alphaF(), c.fillAlpha - 0.01);
        bool whiteText = false;
        for (int x = int(capsule.left()); x < int(capsule.right()) && !whiteText; ++x)
            whiteText = pixelAt(image, QPoint(x, int(capsule.center().y()))).lightness() > 200;
        EXPECT_TRUE(whiteText);
        // Just below the capsule: the shadow, cast 3 down, or nothing.
        const QColor below =
            pixelAt(image, QPoint(int(capsule.center().x()), int(capsule.bottom()) + 2));
        if (c.shadow) {
            EXPECT_GT(below.alphaF(), 0.03);
        } else {
            EXPECT_EQ(below.alpha(), 0);
        }
        // Nothing beside it.
        EXPECT_EQ(pixelAt(image, QPoint(2, int(capsule.center().y()))).alpha(), 0);
    }
}

TEST(ToastView, TheSettingsToastComesAndGoesByItselfThePanelsIsFadedByItsHolder) {
    for (const ToastWindowCase& c : toastWindowCases()) {
        SCOPED_TRACE(c.window);
        InstantAnimations instant;
        QWidget window;
        window.resize(400, 200);
        auto* toast = new ToastView(c.style, &window);
        toast->resize(window.size());
        window.show();
        EXPECT_EQ(toast->isVisible(), !c.slides);
        EXPECT_DOUBLE_EQ(toast->presence(), c.slides ? 0.0 : 1.0);

        toast->setMessage(QStringLiteral("已复制"));
        EXPECT_TRUE(toast->isPresented());
        EXPECT_TRUE(toast->isVisible());
        EXPECT_DOUBLE_EQ(toast->presence(), 1.0);
        toast->setMessage(QStringLiteral("已保存"));
        EXPECT_EQ(toast->text(), QStringLiteral("已保存"));

        // Cleared: the text stays for the way out.
        toast->setMessage(std::nullopt);
        EXPECT_FALSE(toast->isPresented());
        EXPECT_EQ(toast->text(), QStringLiteral("已保存"));
        EXPECT_EQ(toast->isVisible(), !c.slides);
        EXPECT_DOUBLE_EQ(toast->presence(), c.slides ? 0.0 : 1.0);
    }
}

// A toast of an empty text draws an empty capsule's worth of nothing, never
// the text of the toast before it.
TEST(ToastView, AnEmptyMessageShowsNoEarlierText) {
    InstantAnimations instant;
    for (const ToastWindowCase& c : toastWindowCases()) {
        SCOPED_TRACE(c.window);
        ToastView toast(c.style);
        toast.resize(400, 120);
        toast.setMessage(QStringLiteral("已复制"));
        toast.setMessage(std::nullopt);
        toast.setMessage(QString());
        EXPECT_TRUE(toast.isPresented());
        EXPECT_TRUE(toast.text().isEmpty());
        const QImage image = renderOnTransparency(toast);
        EXPECT_EQ(pixelAt(image, toast.capsuleRect().center().toPoint()).alpha(), 0);
    }
}

}  // namespace
