/*
 * Tests the component that switches the application between light and dark Fusion palettes or
 * follows the desktop's colour scheme. A fixture saves the application palette and style before
 * each test and restores them afterwards, because the appearance object changes them process-wide.
 * The tests apply forced modes, the system mode without a preference, and simulated desktop portal
 * notifications delivered through a slot invoked by name. Each then reads the resulting window
 * colour.
 */
#include "Views/Style/FusionAppearance.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDBusVariant>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

using namespace corvantile;

namespace {

class FusionAppearanceTest : public ::testing::Test {
protected:
    // Captured before the test body constructs any FusionAppearance, so TearDown can restore the
    // look the process had.
    void SetUp() override {
        m_palette = QApplication::palette();
        m_style = QApplication::style()->name();
    }
    // Other tests of this process keep the look they started with.
    void TearDown() override {
        QApplication::setStyle(m_style);
        QApplication::setPalette(m_palette);
    }

    // Reads the window colour of the current application palette, the value the tests compare
    // against each palette.
    static QColor window() { return QApplication::palette().color(QPalette::Window); }

    // A small window in the current palette, saved for a reviewer to look at.
    static void saveSample(const QString& name) {
        QWidget sample;
        auto* layout = new QVBoxLayout(&sample);
        layout->addWidget(new QLabel(QStringLiteral("外观 %1").arg(name)));
        layout->addWidget(new QLineEdit(QStringLiteral("搜索")));
        layout->addWidget(new QPushButton(QStringLiteral("确认")));
        sample.resize(240, 120);
        // The folder is resolved relative to the test binary's directory. mkpath creates it when
        // missing and does nothing when it exists.
        const QString folder =
            QDir(QCoreApplication::applicationDirPath()).filePath("../artefacts/screenshots");
        QDir().mkpath(folder);
        sample.grab().save(QDir(folder).filePath(QStringLiteral("appearance-%1.png").arg(name)));
    }

private:
    QPalette m_palette;
    QString m_style;
};

TEST_F(FusionAppearanceTest, LightAndDarkForceTheirOwnPalettesOnFusion) {
    FusionAppearance appearance;
    // After construction, the application style must be Fusion.
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");

    appearance.applyAppearance(AppAppearanceMode::dark);
    EXPECT_EQ(window(), FusionAppearance::darkPalette().color(QPalette::Window));
    EXPECT_LT(window().lightness(), 80);
    saveSample("dark");

    appearance.applyAppearance(AppAppearanceMode::light);
    EXPECT_EQ(window(), FusionAppearance::lightPalette().color(QPalette::Window));
    EXPECT_GT(window().lightness(), 200);
    saveSample("light");

    // Text stays readable on its background in both.
    for (const QPalette& palette :
         {FusionAppearance::lightPalette(), FusionAppearance::darkPalette()}) {
        // Lightness runs from 0 to 255, so a gap above 150 means text and base sit near opposite
        // ends.
        const int contrast = std::abs(palette.color(QPalette::Text).lightness() -
                                      palette.color(QPalette::Base).lightness());
        EXPECT_GT(contrast, 150);
    }
}

TEST_F(FusionAppearanceTest, SystemWithoutAPreferenceKeepsTheDesktopPalette) {
    FusionAppearance appearance;
    // The desktop palette is captured after construction, so system mode must return to what was
    // in place at that point.
    const QColor desktop = window();
    appearance.applyAppearance(AppAppearanceMode::dark);
    appearance.applyAppearance(AppAppearanceMode::system);
    EXPECT_EQ(appearance.mode(), AppAppearanceMode::system);
    EXPECT_EQ(window(), desktop);
}

TEST_F(FusionAppearanceTest, SystemFollowsTheDesktopsColourSchemeAsItChanges) {
    FusionAppearance appearance;
    const QColor desktop = window();
    appearance.applyAppearance(AppAppearanceMode::system);
    // Invokes the slot by name with a namespace, a key and a DBus variant holding the scheme
    // number, the shape in which a desktop portal settings change arrives.
    auto portalSays = [&](const QString& ns, const QString& key, uint scheme) {
        QMetaObject::invokeMethod(&appearance, "onPortalSettingChanged", Q_ARG(QString, ns),
                                  Q_ARG(QString, key),
                                  Q_ARG(QDBusVariant, QDBusVariant(QVariant::fromValue(scheme))));
    };

    portalSays("org.freedesktop.appearance", "color-scheme", 1);
    EXPECT_EQ(window(), FusionAppearance::darkPalette().color(QPalette::Window));
    // A different key in the same namespace leaves the palette alone.
    portalSays("org.freedesktop.appearance", "accent-color", 2);
    EXPECT_EQ(window(), FusionAppearance::darkPalette().color(QPalette::Window));
    portalSays("org.freedesktop.appearance", "color-scheme", 2);
    EXPECT_EQ(window(), FusionAppearance::lightPalette().color(QPalette::Window));
    // Scheme 0 means no preference, so the desktop palette captured earlier comes back.
    portalSays("org.freedesktop.appearance", "color-scheme", 0);
    EXPECT_EQ(window(), desktop);

    // A forced mode is not overridden by the desktop.
    appearance.applyAppearance(AppAppearanceMode::light);
    portalSays("org.freedesktop.appearance", "color-scheme", 1);
    EXPECT_EQ(window(), FusionAppearance::lightPalette().color(QPalette::Window));
}

TEST(FusionAppearanceColorScheme, FollowsThePortalsValues) {
    EXPECT_EQ(FusionAppearance::modeForColorScheme(1), AppAppearanceMode::dark);
    EXPECT_EQ(FusionAppearance::modeForColorScheme(2), AppAppearanceMode::light);
    // 0 and unknown values such as 7 both give no mode.
    EXPECT_EQ(FusionAppearance::modeForColorScheme(0), std::nullopt);
    EXPECT_EQ(FusionAppearance::modeForColorScheme(7), std::nullopt);
}

}  // namespace
