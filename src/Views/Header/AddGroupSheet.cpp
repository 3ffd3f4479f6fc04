/*
 * Asks for a new group's name in a fixed-width sheet bound to the model. The field and the model's
 * newGroupName are kept in step both ways, and the Create button is enabled only while the trimmed
 * name is non-empty. The model's showAddGroupSheet flag drives appear and disappear, which raise
 * and lower the model's active input count and focus the field shortly after showing. Cancel and a
 * successful create both clear the name and hide the sheet through the model.
 */
#include "Views/Header/AddGroupSheet.h"

#include "AppModel/CorvantileAppModel.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Views/Controls/FilledButton.h"
#include "Views/Style/Color.h"
#include "Views/Style/ViewFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace corvantile {

namespace {

constexpr qint64 kFocusDelayMs = 100;

}  // namespace

AddGroupSheet::AddGroupSheet(CorvantileAppModel& model, Clock& clock, QWidget* parent)
    : QWidget(parent), m_model(model), m_clock(clock) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(280);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* title = new QLabel(QStringLiteral("新建分组"), this);
    title->setFont(ViewFont::system(15, QFont::DemiBold));
    column->addWidget(title, 0, Qt::AlignHCenter);

    // Starts with whatever name the model already holds.
    m_field = new QLineEdit(model.newGroupName(), this);
    m_field->setPlaceholderText(QStringLiteral("分组名称"));
    m_field->setFont(ViewFont::system(13));
    m_field->setMaximumWidth(220);
    column->addWidget(m_field, 0, Qt::AlignHCenter);
    // With equal minimum and maximum widths, the field is exactly 220 pixels wide.
    m_field->setMinimumWidth(220);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_cancel = new FilledButton(QStringLiteral("取消"),
                                FilledButton::styleFor(FilledButton::Size::sheet,
                                                       Color::controlBackground(), Color::label()),
                                this);
    m_create = new FilledButton(
        QStringLiteral("创建"),
        FilledButton::styleFor(FilledButton::Size::sheet, Color::systemAccent(), QColor(Qt::white)),
        this);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_create);
    column->addLayout(buttons);
    column->setAlignment(buttons, Qt::AlignHCenter);

    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Writes only a real difference, so the model's echo through showName does not come back
        // as a second write.
        if (text != m_model.newGroupName()) m_model.setNewGroupName(text);
    });
    // Return in the field creates, as the Create button does.
    connect(m_field, &QLineEdit::returnPressed, this, &AddGroupSheet::addGroup);
    connect(m_cancel, &QAbstractButton::clicked, this, &AddGroupSheet::cancel);
    connect(m_create, &QAbstractButton::clicked, this, &AddGroupSheet::addGroup);
    connect(&model, &CorvantileAppModel::newGroupNameChanged, this, &AddGroupSheet::showName);
    connect(&model, &CorvantileAppModel::showAddGroupSheetChanged, this,
            &AddGroupSheet::followShown);
    showName();
    // Called once at construction, so a sheet built while the model already asks for it appears at
    // once.
    followShown();
}

void AddGroupSheet::showName() {
    // Left alone while equal, so a pre-edit in the field survives.
    if (m_field->text() != m_model.newGroupName()) m_field->setText(m_model.newGroupName());
    // The trimmed name must be non-empty: a name of only blanks, such as "   ", leaves Create
    // disabled.
    m_create->setEnabled(!m_model.newGroupName().trimmed().isEmpty());
}

void AddGroupSheet::followShown() {
    // Compared with m_onScreen so that a repeated notice with the same value neither counts twice
    // nor leaves twice.
    if (m_model.showAddGroupSheet() != m_onScreen) {
        if (m_model.showAddGroupSheet()) {
            appear();
        } else {
            disappear();
        }
    }
}

void AddGroupSheet::appear() {
    m_onScreen = true;
    m_model.setActiveInputCount(m_model.activeInputCount() + 1);
    // The guarded pointer makes the delayed focus do nothing if the field is destroyed within the
    // 100 ms.
    QPointer<QLineEdit> field(m_field);
    m_clock.singleShot(kFocusDelayMs, m_field, [field] {
        if (field) field->setFocus(Qt::OtherFocusReason);
    });
}

void AddGroupSheet::disappear() {
    // Leaves only after a matching appear, so the count is lowered once per appearance.
    if (!m_onScreen) return;
    m_onScreen = false;
    // Clamped at zero so the count never goes negative.
    m_model.setActiveInputCount(qMax<qint64>(m_model.activeInputCount() - 1, 0));
}

void AddGroupSheet::cancel() {
    m_model.setNewGroupName(QString());
    // Hiding goes through the model; its notice reaches followShown, which calls disappear.
    m_model.setShowAddGroupSheet(false);
}

void AddGroupSheet::addGroup() {
    // The trimmed name is the one that is added: " Work " becomes "Work".
    const QString name = m_model.newGroupName().trimmed();
    if (name.isEmpty()) return;
    // On success the name is cleared and the sheet hidden; on failure the sheet stays open with
    // the name kept, and the model shows a toast instead.
    if (m_model.store().addGroup(name)) {
        m_model.setNewGroupName(QString());
        m_model.setShowAddGroupSheet(false);
        return;
    }
    m_model.showToast(QStringLiteral("分组数量已达上限（20 个）"), 2.0);
}

}  // namespace corvantile
