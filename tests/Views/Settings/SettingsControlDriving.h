#pragma once

// Drives the settings window's controls as a user does, for every test of
// the window.

#include "Views/Settings/KeyPopupButton.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace corvantile::test {

// Opens the menu's entry labelled `label`, as a click on it does, and runs
// what that queued.
inline void pickMenuEntry(KeyPopupButton& button, const QString& label) {
    for (QAction* action : button.popupMenu()->actions()) {
        if (action->text() == label) {
            action->trigger();
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            return;
        }
    }
    ADD_FAILURE() << "no entry " << qPrintable(label);
}

// Where a horizontal slider draws its handle, in its own coordinates.
inline QRect sliderHandle(QSlider& slider) {
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.value();
    option.sliderValue = slider.value();
    return slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle,
                                          &slider);
}

// A click on a horizontal slider's handle: the slider takes the keyboard
// focus and keeps its value.
inline void clickSliderHandle(QSlider& slider) {
    QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, sliderHandle(slider).center());
}

// A press on a horizontal slider's handle, a move past its right end, a
// release at its right edge.
inline void dragSliderPastItsEnd(QSlider& slider) {
    const QRect handle = sliderHandle(slider);
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, handle.center());
    const QPointF beyond(slider.width() + 20, handle.center().y());
    QMouseEvent move(QEvent::MouseMove, beyond, slider.mapToGlobal(beyond), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&slider, &move);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier,
                        QPoint(slider.width() - 1, handle.center().y()));
}

}  // namespace corvantile::test
