/*
 * Drives the temporary group's retention setting from a 23-step slider. Each slider move updates
 * the live text and the anchor strip at once and hands the value to scheduleCommit, which restarts
 * a short timer on the injected clock and commits to the model when it fires. Model signals flow
 * back: a level change, or the end of a pending shorten request, moves the slider onto the model's
 * level, and a pending request disables it. A slider moved by the model reports a level equal to
 * the model's, so scheduleCommit schedules nothing for it and the two sides do not echo each
 * other.
 */
#include "Views/Settings/RetentionLevelControl.h"

#include "AppModel/CorvantileAppModel.h"
#include "Views/Settings/SettingsRows.h"
#include "Views/Style/Color.h"
#include "Views/Style/ViewFont.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace corvantile {

namespace {

// The last slider position, used to spread the anchors across the strip; it matches the slider's
// 23 positions, 0 to 22.
constexpr int kHighestIndex = 22;

QString anchorLabel(TemporaryRetentionLevel::Section section) {
    using Section = TemporaryRetentionLevel::Section;
    switch (section) {
        case Section::day:
            return QStringLiteral("天");
        case Section::week:
            return QStringLiteral("周");
        case Section::month:
            return QStringLiteral("个月");
        case Section::year:
            return QStringLiteral("年");
        case Section::forever_:
            return QStringLiteral("永久");
    }
    return {};
}

// The five section labels under the slider; the section under the slider
// in accent semibold, the others in the secondary colour.
class AnchorStrip final : public QWidget {
public:
    explicit AnchorStrip(const RetentionLevelControl& control) : m_control(control) {
        setFixedHeight(RetentionLevelControl::anchorStripHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setObjectName(QStringLiteral("retentionAnchors"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // Read once per paint, so every label in one paint is compared against the same section.
        const auto current = m_control.currentSection();
        for (const auto& [section, index] : TemporaryRetentionLevel::anchors()) {
            const bool highlighted = section == current;
            painter.setFont(ViewFont::system(9, highlighted ? QFont::DemiBold : QFont::Normal));
            painter.setPen(highlighted ? Color::shelfAccent() : Color::secondaryLabel());
            const QRectF frame(RetentionLevelControl::anchorOffset(index, width()), 0,
                               RetentionLevelControl::anchorLabelWidth, height());
            // Centred in its 20-px frame; a wider label overflows evenly.
            const QString text = anchorLabel(section);
            const qreal textWidth = QFontMetricsF(painter.font()).horizontalAdvance(text);
            QRectF textRect = frame;
            // Example: a 30-px label in its 20-px frame is widened by 5 on each side, keeping its
            // centre over the anchor.
            if (textWidth > frame.width())
                textRect = frame.adjusted(-(textWidth - frame.width()) / 2, 0,
                                          (textWidth - frame.width()) / 2, 0);
            painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop, text);
        }
    }

private:
    const RetentionLevelControl& m_control;
};

}  // namespace

RetentionLevelControl::RetentionLevelControl(CorvantileAppModel& model, Clock& clock,
                                             QWidget* parent)
    : QWidget(parent), m_model(model), m_clock(clock) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(settingsText(QStringLiteral("临时分组保留时长"), 13));
    header->addStretch(1);
    m_liveText = settingsText({}, 12, QFont::Medium, SettingsTone::accent);
    m_liveText->setObjectName(QStringLiteral("retentionLiveText"));
    header->addWidget(m_liveText);
    layout->addLayout(header);

    layout->addWidget(settingsText(QStringLiteral("缩短后将删除超期条目，且不可恢复"), 11,
                                   QFont::Normal, SettingsTone::secondary));

    m_slider = new QSlider(Qt::Horizontal, this);
    // The range runs from 0 to count − 1, one step per level; single and page steps of 1 keep
    // keyboard moves to one level.
    m_slider->setRange(0, int(TemporaryRetentionLevel::allOrdered().size()) - 1);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_slider->setObjectName(QStringLiteral("retentionSlider"));
    layout->addWidget(m_slider);

    m_anchors = new AnchorStrip(*this);
    layout->addWidget(m_anchors);

    // Set before the valueChanged connection, so the starting position schedules no commit.
    m_slider->setValue(m_model.temporaryRetentionLevel().sliderIndex());
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        m_liveText->setText(liveText());
        m_anchors->update();
        scheduleCommit(value);
    });
    m_liveText->setText(liveText());
    // A shorten request already pending at construction keeps the slider disabled until it
    // resolves.
    m_slider->setEnabled(!m_model.pendingRetentionShorten());
    bindModel();
}

// A commit still waiting runs although the window closes: its timer
// belongs to the model, not to this control.
RetentionLevelControl::~RetentionLevelControl() = default;

TemporaryRetentionLevel RetentionLevelControl::levelForValue(double value) {
    // lround rounds halves away from zero: 2.5 gives 3 and −0.4 gives 0. An index outside the
    // list, such as 23 or −1, falls back to one month.
    const long index = std::lround(value);
    const auto& all = TemporaryRetentionLevel::allOrdered();
    if (index < 0 || index >= all.size()) return TemporaryRetentionLevel::month(1);
    return all[index];
}

qreal RetentionLevelControl::anchorOffset(int index, qreal width) {
    // Example: index 11 in a 440-px strip gives 220 − 10 = 210. Index 0 gives −10, clamped to 0;
    // index 22 gives 430, clamped to 420 so the label stays inside the strip.
    const qreal x = qreal(index) / kHighestIndex * width - anchorLabelWidth / 2.0;
    return std::max<qreal>(0, std::min<qreal>(x, width - anchorLabelWidth));
}

QString RetentionLevelControl::liveText() const {
    return QStringLiteral("当前：") + levelForValue(m_slider->value()).displayText();
}

TemporaryRetentionLevel::Section RetentionLevelControl::currentSection() const {
    return levelForValue(m_slider->value()).section();
}

void RetentionLevelControl::bindModel() {
    connect(&m_model, &CorvantileAppModel::temporaryRetentionLevelChanged, this,
            [this] { onLevelChanged(); });
    connect(&m_model, &CorvantileAppModel::pendingRetentionShortenChanged, this,
            [this] { onPendingRequestChanged(); });
}

void RetentionLevelControl::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each show puts the slider back on the model's level. If a commit was waiting, the resulting
    // valueChanged cancels it, and since the level now matches the model's, nothing new is
    // scheduled.
    setSliderIndex(m_model.temporaryRetentionLevel().sliderIndex());
}

void RetentionLevelControl::onLevelChanged() {
    setSliderIndex(m_model.temporaryRetentionLevel().sliderIndex());
}

void RetentionLevelControl::onPendingRequestChanged() {
    const bool pending = m_model.pendingRetentionShorten().has_value();
    // A pending request disables the slider, so no new commit can start until the window confirms
    // or cancels.
    m_slider->setEnabled(!pending);
    // Confirmed or cancelled: back onto the level in force.
    if (!pending) setSliderIndex(m_model.temporaryRetentionLevel().sliderIndex());
}

void RetentionLevelControl::setSliderIndex(int index) {
    if (m_slider->value() == index) return;
    m_slider->setValue(index);
}

void RetentionLevelControl::cancelCommit() {
    // A timer id of 0 means none is scheduled; resetting it makes isCommitScheduled false.
    if (m_commitTimer == 0) return;
    m_clock.cancel(m_commitTimer);
    m_commitTimer = 0;
}

void RetentionLevelControl::scheduleCommit(int value) {
    // Cancelling first makes each new position replace the previous one, so only the position the
    // slider rests on for commitDelayMs is committed.
    cancelCommit();
    // A position equal to the level in force schedules nothing, so dragging away and back within
    // the delay commits nothing.
    if (levelForValue(value).sliderIndex() == m_model.temporaryRetentionLevel().sliderIndex())
        return;
    const TemporaryRetentionLevel level = levelForValue(value);
    CorvantileAppModel* model = &m_model;
    QPointer<RetentionLevelControl> self(this);
    // The timer uses the model as its context, and the lambda reaches the control only through a
    // QPointer. It therefore still commits after the control is destroyed, and clears
    // m_commitTimer only while the control exists.
    m_commitTimer = m_clock.singleShot(commitDelayMs, model, [self, model, level] {
        if (self) self->m_commitTimer = 0;
        model->commitRetentionLevel(level);
    });
}

}  // namespace corvantile
