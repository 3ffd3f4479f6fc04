#include "Views/Overlays/OverlayCard.h"
#include "Views/Settings/CardRows.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace corvantile::test {
namespace overlay_card_test {

// A panel of a fixed width whose wrapping text would rather be wider than
// the window (the plain-text export warning) sits in the middle of the
// window, as every other panel does, and is tall enough for its lines.
TEST(OverlayCardTest, AFixedWidthPanelWithWrappingTextIsCentredAndHoldsItsLines) {
    OverlayCard card;
    card.resize(480, 900);
    auto* panel = new QWidget;
    panel->setFixedWidth(420);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 24, 24, 24);
    column->addWidget(new CardText(
        QStringLiteral("本次导出包含「半公开」或「不公开」条目。导出的文件将以明文形式存储，不受隐"
                       "私密码保护。确定要继续吗？"),
        12, CardTone::secondary, QFont::Normal, true, panel));
    card.setContent(panel);

    EXPECT_EQ(panel->geometry().width(), 420);
    EXPECT_EQ(panel->geometry().x(), 30);
    EXPECT_LE(std::abs(panel->geometry().center().y() - card.rect().center().y()), 1);
    EXPECT_GE(panel->height(), panel->heightForWidth(420));
}

}  // namespace overlay_card_test
}  // namespace corvantile::test
