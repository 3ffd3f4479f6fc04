#pragma once

// Test helpers shared by the image cache tests.

#include "Services/ImageDecoding.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QPromise>

#include <deque>
#include <optional>
#include <utility>

namespace corvantile {

// Delivers everything posted so far, and what those deliveries post in turn.
inline void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::sendPostedEvents();
}

inline QImage imageOfSize(int width, int height, QColor color = Qt::red) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// A decode step whose decodes finish only when the test says so, on the GUI
// thread, so every interleaving is chosen by the test rather than by timing.
class ControlledDecodes {
public:
    using ImageResult = std::optional<QImage>;

    ImageDecoding::DecodeStep step() {
        return [this](const QByteArray& data) {
            auto& decode = m_started.emplace_back();
            decode.data = data;
            decode.promise.start();
            return decode.promise.future();
        };
    }
    int started() const { return static_cast<int>(m_started.size()); }
    QByteArray dataOf(int index) const { return m_started.at(index).data; }
    void finish(int index, ImageResult image) {
        auto& decode = m_started.at(index);
        ASSERT_FALSE(decode.finished);
        decode.promise.addResult(std::move(image));
        decode.promise.finish();
        decode.finished = true;
    }
    // Finishes every decode still running with `image`.
    void finishAll(const ImageResult& image) {
        for (int i = 0; i < started(); ++i)
            if (!m_started[i].finished) finish(i, image);
    }

private:
    struct Decode {
        QByteArray data;
        QPromise<ImageResult> promise;
        bool finished = false;
    };
    std::deque<Decode> m_started;
};

}  // namespace corvantile
