/*
 * Renders a widget into a paint device whose engine keeps the text of each text item and draws
 * nothing else, then returns what it kept. paintedTexts polishes the widget, builds a device of
 * the widget's size, renders into it and reads the engine's list, and paintedText joins that list.
 * The device owns its engine, so every call starts from an empty list.
 */
#include "support/PaintedText.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QWidget>

namespace corvantile::test {

namespace {

// Keeps the text of every text item and draws nothing. It claims every
// feature, so that the painter hands it text items as they are instead of
// turning them into shapes first.
class TextRecordingEngine final : public QPaintEngine {
public:
    TextRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
    }
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawEllipse(const QRect&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawPoints(const QPoint*, int) override {}
    // This is the only draw call that keeps anything, so shapes, pixmaps and images leave no trace
    // in the result.
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts.append(item.text()); }
    Type type() const override { return QPaintEngine::User; }

    QStringList texts;
};

class TextRecordingDevice final : public QPaintDevice {
public:
    explicit TextRecordingDevice(QSize size) : m_size(size) {}

    // paintEngine() is const but must hand out an engine that changes while it records, which is
    // why m_engine is mutable.
    QPaintEngine* paintEngine() const override { return &m_engine; }
    const QStringList& texts() const { return m_engine.texts; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return m_size.width();
            case PdmHeight:
                return m_size.height();
            case PdmWidthMM:
                // Millimetres come from pixels at 96 dpi (25.4 / 96 = 254 / 960), so a 960-pixel
                // width reports 254 mm, with integer division rounding down.
                return m_size.width() * 254 / 960;
            case PdmHeightMM:
                return m_size.height() * 254 / 960;
            case PdmNumColors:
                return 0x7fffffff;
            case PdmDepth:
                return 32;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                // With a device pixel ratio of 1, the scaled ratio is the scale factor itself.
                return int(devicePixelRatioFScale());
        }
        // Any metric not listed above reports 0.
        return 0;
    }

private:
    QSize m_size;
    mutable TextRecordingEngine m_engine;
};

}  // namespace

QStringList paintedTexts(QWidget& widget) {
    // Polishing first applies the style and font, so text is laid out as it would be when shown.
    widget.ensurePolished();
    // A widget with no width or height still gets a drawable device, e.g. 0×20 becomes 1×20.
    TextRecordingDevice device(widget.size().expandedTo(QSize(1, 1)));
    widget.render(&device);
    return device.texts();
}

QString paintedText(QWidget& widget) {
    return paintedTexts(widget).join(QString());
}

}  // namespace corvantile::test
