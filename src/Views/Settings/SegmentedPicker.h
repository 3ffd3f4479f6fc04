#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QButtonGroup;

namespace corvantile {

// A small segmented control: one segment per title, the chosen one filled
// with the accent colour. It shows the index it is given and reports the
// segment the user picks through the handler (also the one already shown).
class SegmentedPicker final : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedPicker(const QStringList& titles, QWidget* parent = nullptr);

    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    void setOnPick(std::function<void(int index)> handler) { m_onPick = std::move(handler); }
    QAbstractButton* segment(int index) const;
    int count() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QButtonGroup* m_group;
    int m_current = -1;
    std::function<void(int)> m_onPick;
};

}  // namespace corvantile
