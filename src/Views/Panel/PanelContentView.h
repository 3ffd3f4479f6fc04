#pragma once

#include "Views/Panel/PanelViewEnvironment.h"

#include <QImage>
#include <QWidget>

#include <functional>

namespace corvantile {

class CorvantileAppModel;
class HistoryMenuView;
class HistoryPopoverHeaderView;

// The root view of the bottom-sheet panel, a plain widget the panel window
// hosts filling its content. It paints the sheet itself (a translucent
// window colour standing in for the system material, top corners rounded by
// 14, a hairline edge, a highlight along the top and a soft shadow), holds the
// history menu view inset by 8, 8, 8 and 6, and is the coordinate space
// "CardMenuCoordinateSpace" in which card-menu frames are measured.
//
// Each time it comes on screen it installs the app model's copy-complete
// hook, which closes the panel after a copy. It keeps the selection inside a
// list that got shorter, looking once the change is over (a delete places
// the selection itself first). It handles no keys: the host's key monitor does
// (the three closures are the host's, kept and never called here).
class PanelContentView final : public QWidget {
    Q_OBJECT

public:
    // The history menu view's inset from the left, top and right edges, and
    // from the bottom edge.
    static constexpr int sideInset = 8;
    static constexpr int bottomInset = 6;

    PanelContentView(CorvantileAppModel& model, std::function<void()> onLeftArrow,
                     std::function<void()> onRightArrow, std::function<void()> onReturn,
                     PanelViewEnvironment environment = {}, QWidget* parent = nullptr);

    HistoryMenuView& historyMenuView() const { return *m_menu; }
    // The header it built, whose tab frames reach the app model.
    HistoryPopoverHeaderView& headerView() const { return *m_header; }

    // The sheet's outline for a size: top corners 14, bottom corners square.
    static QPainterPath sheetPath(const QSizeF& size);
    // The sheet drawn from scratch for a size, at a pixel ratio.
    static QImage drawSheet(const QSize& size, qreal devicePixelRatio);
    // The same pixels as drawSheet(), made from a drawing of a short sheet of
    // the same width (`shortSheet`, drawn for sheetTemplateSize()): its top
    // and bottom bands are copied and its middle row repeated between them.
    // Every row between the bands of a sheet is the same (straight sides, the
    // shadow's stretched middle), so a new height costs copies, not a new
    // drawing. Whole pixel ratios only; null when the size cannot be made so.
    static QImage composeSheet(const QImage& shortSheet, const QSize& size);
    // The sheet for the current size as it is painted.
    const QImage& sheet();
    // The short sheet's size for a width, and its bands' height.
    static QSize sheetTemplateSize(int width);
    static constexpr int sheetBand = 64;

    const std::function<void()>& onLeftArrow() const { return m_onLeftArrow; }
    const std::function<void()>& onRightArrow() const { return m_onRightArrow; }
    const std::function<void()>& onReturn() const { return m_onReturn; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void installCopyCompleteHook();
    void guardSelection();

    CorvantileAppModel& m_model;
    std::function<void()> m_onLeftArrow;
    std::function<void()> m_onRightArrow;
    std::function<void()> m_onReturn;
    HistoryMenuView* m_menu = nullptr;
    HistoryPopoverHeaderView* m_header = nullptr;
    size_t m_previousCount = 0;
    // Copies the short sheet's rows into `bits` (`rows` rows of
    // `bytesPerLine`) for a sheet of that many rows, from row `from` on.
    static void composeRows(const QImage& shortSheet, uchar* bits, qsizetype bytesPerLine, int rows,
                            int from);

    // The sheet as painted for the current size, pixel ratio and appearance:
    // made in m_sheetRows (kept with room up to the screen's height, so a drag
    // reuses its memory: fresh pages cost more than the copies) or drawn
    // whole, and the short sheet it is made from.
    QImage m_sheet;
    QImage m_sheetRows;
    int m_composedRows = 0;
    QImage m_shortSheet;
    int m_sheetAppearance = -1;
};

}  // namespace corvantile
