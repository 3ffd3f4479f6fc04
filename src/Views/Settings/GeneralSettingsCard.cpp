/*
 * Builds the general settings card and keeps it in step with the model. Each control writes
 * straight to the model through its callback. bindModel connects the model's change signals back
 * to the show methods or to setOn, so the widgets follow the model, changes made elsewhere
 * included. The custom-group count is the only value read from storage. It is counted on a worker
 * thread when the card is shown and on each local clipboard change notification. At most one read
 * runs at a time, with at most one more queued.
 */
#include "Views/Settings/GeneralSettingsCard.h"

#include "AppModel/CorvantileAppModel.h"
#include "AppModel/ErrorDescription.h"
#include "Models/ClipboardGroup.h"
#include "Platform/NotificationNames.h"
#include "Platform/SystemLog.h"
#include "Platform/WorkerTask.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Views/Settings/RetentionLevelControl.h"
#include "Views/Settings/SegmentedPicker.h"
#include "Views/Settings/SettingsRows.h"
#include "Views/Settings/SettingsStepper.h"
#include "Views/Style/Color.h"
#include "Views/Style/ViewFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

namespace corvantile {

namespace {

// The temporary-group limit stepper runs from 10 to 500 in steps of 10.
constexpr int kLimitMinimum = 10;
constexpr int kLimitMaximum = 500;
constexpr int kLimitStep = 10;

QLabel* digitsLabel() {
    // Starts empty; the show methods fill it in.
    QLabel* label = settingsText({}, 13, QFont::Normal, SettingsTone::secondary);
    return label;
}

// A row of the card in the 13-px font: the symbol in a 16-px frame, 6 px,
// the title, flexible space, then `trailing`.
QWidget* titledRow(const QString& icon, const QString& title, QWidget* trailing) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // With an empty icon the symbol is left out and the title starts at the row's left edge.
    if (!icon.isEmpty()) layout->addWidget(settingsSymbol(icon, 12, SettingsTone::secondary, 16));
    layout->addWidget(settingsText(title, 13));
    layout->addStretch(1);
    layout->addWidget(trailing);
    return row;
}

}  // namespace

GeneralSettingsCard::GeneralSettingsCard(CorvantileAppModel& model, Clock& clock,
                                         QThreadPool* workerPool, QWidget* parent)
    : QWidget(parent), m_model(model), m_workerPool(workerPool) {
    setObjectName(QStringLiteral("generalCard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(sectionHeader(QStringLiteral("gearshape.fill"), QStringLiteral("通用"),
                                    SettingsTone::secondary));

    // The limit: label, value, stepper.
    {
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(6);
        rowLayout->addWidget(settingsText(QStringLiteral("临时分组上限"), 13));
        rowLayout->addStretch(1);
        m_limitText = digitsLabel();
        m_limitText->setObjectName(QStringLiteral("limitText"));
        rowLayout->addWidget(m_limitText);
        m_limitStepper = new SettingsStepper(kLimitMinimum, kLimitMaximum, kLimitStep);
        // The resulting maximumHistoryCountChanged calls showLimit, which sets the stepper and the
        // text back to the model's value.
        m_limitStepper->setOnChange([this](int value) { m_model.setMaximumHistoryCount(value); });
        rowLayout->addWidget(m_limitStepper);
        layout->addWidget(row);
    }
    layout->addWidget(settingsDivider());

    // The retention control reads and writes the model itself.
    m_retention = new RetentionLevelControl(m_model, clock);
    layout->addWidget(m_retention);
    layout->addWidget(settingsDivider());

    // How full the custom groups are.
    {
        auto* block = new QWidget;
        auto* blockLayout = new QVBoxLayout(block);
        blockLayout->setContentsMargins(0, 0, 0, 0);
        blockLayout->setSpacing(4);
        m_customGroupText = digitsLabel();
        m_customGroupText->setObjectName(QStringLiteral("customGroupText"));
        blockLayout->addWidget(titledRow(QStringLiteral("tray.full"),
                                         QStringLiteral("自定义分组总容量"), m_customGroupText));
        blockLayout->addWidget(settingsInfoRow(
            QStringLiteral("所有自定义分组（不含「临时」）共享 1000 "
                           "条上限，超出后无法再移入新条目，请先清理或删除旧条目。"),
            22));
        layout->addWidget(block);
        // Shows 0 until the first worker read, which showEvent starts.
        showCustomGroupCount(0);
    }
    layout->addWidget(settingsDivider());

    m_appearance = new SegmentedPicker(
        {QStringLiteral("跟随系统"), QStringLiteral("浅色"), QStringLiteral("深色")});
    m_appearance->setToolTip(QStringLiteral("应用外观：跟随系统 / 浅色 / 深色"));
    m_appearance->setOnPick([this](int index) {
        // value(index, system) turns an out-of-range index into the system mode.
        m_model.setAppearanceMode(allAppAppearanceModes().value(index, AppAppearanceMode::system));
    });
    layout->addWidget(
        titledRow(QStringLiteral("circle.lefthalf.filled"), QStringLiteral("外观"), m_appearance));
    layout->addWidget(settingsDivider());

    m_ignoreDuplicates =
        settingsToggle(QStringLiteral("doc.on.doc"), QStringLiteral("忽略重复内容"),
                       m_model.ignoresDuplicateEntries(),
                       [this](bool on) { m_model.setIgnoresDuplicateEntries(on); });
    layout->addWidget(m_ignoreDuplicates);
    layout->addWidget(settingsDivider());
    m_confirmDelete = settingsToggle(QStringLiteral("trash"), QStringLiteral("删除前需要确认"),
                                     m_model.confirmBeforeDelete(),
                                     [this](bool on) { m_model.setConfirmBeforeDelete(on); });
    layout->addWidget(m_confirmDelete);
    layout->addWidget(settingsDivider());
    m_launchAtLogin =
        settingsToggle(QStringLiteral("arrow.clockwise"), QStringLiteral("开机自动启动"),
                       m_model.launchAtLogin(), [this](bool on) { m_model.setLaunchAtLogin(on); });
    layout->addWidget(m_launchAtLogin);
    layout->addWidget(settingsDivider());
    m_hideMenuBarIcon = settingsToggle(QStringLiteral("menubar.rectangle"),
                                       QStringLiteral("隐藏菜单栏图标"), m_model.hideMenuBarIcon(),
                                       [this](bool on) { m_model.setHideMenuBarIcon(on); });
    layout->addWidget(m_hideMenuBarIcon);

    QWidget* note = settingsInfoRow({});
    // Relies on settingsInfoRow naming its label infoText; renaming it lets the note be found as
    // hotKeyNote.
    m_hotKeyNote = note->findChild<QLabel*>(QStringLiteral("infoText"));
    m_hotKeyNote->setObjectName(QStringLiteral("hotKeyNote"));
    note->setContentsMargins(0, 2, 0, 0);
    layout->addWidget(note);

    // Fills every display from the model before connecting, so the first state does not wait for a
    // signal.
    showLimit();
    showAppearance();
    showHotKey();

    // The returned token is kept so the destructor can remove this observer.
    m_changeObserver = NotificationCenter::defaultCenter().addObserver(
        NotificationName::localClipboardDidChange,
        [this](const Notification&) { refreshCustomGroupCount(); }, this);
    // Connected after the first fill, so later model changes reach the widgets.
    bindModel();
}

GeneralSettingsCard::~GeneralSettingsCard() {
    // Removes the clipboard observer so it no longer calls into the destroyed card.
    NotificationCenter::defaultCenter().removeObserver(m_changeObserver);
}

QString GeneralSettingsCard::hotKeyNoteText(const QString& hotKey) {
    return QStringLiteral("开启后菜单栏不显示应用图标，仅通过快捷键 ") + hotKey +
           QStringLiteral(" 调起工作区。");
}

void GeneralSettingsCard::bindModel() {
    connect(&m_model, &CorvantileAppModel::maximumHistoryCountChanged, this,
            [this] { showLimit(); });
    connect(&m_model, &CorvantileAppModel::appearanceModeChanged, this,
            [this] { showAppearance(); });
    connect(&m_model, &CorvantileAppModel::globalShortcutChanged, this, [this] { showHotKey(); });
    connect(&m_model, &CorvantileAppModel::ignoresDuplicateEntriesChanged, this,
            [this] { m_ignoreDuplicates->setOn(m_model.ignoresDuplicateEntries()); });
    connect(&m_model, &CorvantileAppModel::confirmBeforeDeleteChanged, this,
            [this] { m_confirmDelete->setOn(m_model.confirmBeforeDelete()); });
    connect(&m_model, &CorvantileAppModel::launchAtLoginChanged, this,
            [this] { m_launchAtLogin->setOn(m_model.launchAtLogin()); });
    connect(&m_model, &CorvantileAppModel::hideMenuBarIconChanged, this,
            [this] { m_hideMenuBarIcon->setOn(m_model.hideMenuBarIcon()); });
}

void GeneralSettingsCard::showLimit() {
    const qint64 limit = m_model.maximumHistoryCount();
    m_limitStepper->setValue(int(limit));
    // For example, a limit of 200 shows "200 条".
    m_limitText->setText(QStringLiteral("%1 条").arg(limit));
}

void GeneralSettingsCard::showAppearance() {
    // The picker's segment order must match allAppAppearanceModes, since the same index maps both
    // ways here and in setOnPick.
    m_appearance->setCurrentIndex(int(allAppAppearanceModes().indexOf(m_model.appearanceMode())));
}

void GeneralSettingsCard::showHotKey() {
    m_hotKeyNote->setText(hotKeyNoteText(m_model.globalShortcut().displayString()));
}

void GeneralSettingsCard::showCustomGroupCount(qint64 count) {
    // For example, a count of 37 shows "37 / " and customGroupCapacity. Each display emits
    // customGroupCountShown, the first 0 from the constructor included.
    m_customGroupText->setText(QStringLiteral("%1 / %2 条").arg(count).arg(customGroupCapacity));
    emit customGroupCountShown(count);
}

void GeneralSettingsCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Counts again each time the card is shown.
    refreshCustomGroupCount();
}

void GeneralSettingsCard::refreshCustomGroupCount() {
    // One read at a time; a change during a read asks for one more after it.
    if (m_counting) {
        // Any number of changes during one read collapse into this flag, so at most one follow-up
        // read runs.
        m_recountAfterRead = true;
        return;
    }
    m_counting = true;
    // The returned task is not awaited; the coroutine starts at once and finishes on its own.
    readCustomGroupCount();
}

QCoro::Task<> GeneralSettingsCard::readCustomGroupCount() {
    QPointer<GeneralSettingsCard> self(this);
    // The read holds its own reference to the store: a card closed meanwhile
    // leaves it nothing to wait for.
    auto count = [persistence = m_model.store().persistence(), userId = m_model.store().userId()] {
        // Counts for the store's current user, with the temporary group's id passed in.
        return persistence->countCustomGroupItems(ClipboardGroup::systemTemporaryId(), userId);
    };
    // Falls back to the global pool when no pool was injected.
    QThreadPool& pool = m_workerPool ? *m_workerPool : *QThreadPool::globalInstance();
    qint64 counted = 0;
    // A failed count is logged and then shown as 0.
    try {
        auto counting = runOnWorker<qint64>(pool, std::move(count));
        counted = co_await std::move(counting);
    } catch (const std::exception& error) {
        SystemLog::log(QStringLiteral("GeneralSettingsCard: custom group count failed — ") +
                       ErrorDescription::of(error));
    } catch (...) {
        SystemLog::log(QStringLiteral("GeneralSettingsCard: custom group count failed"));
    }
    // A card destroyed during the await is left untouched, m_counting included.
    if (!self) co_return;
    // Cleared before the display, so handlers of customGroupCountShown or the follow-up below can
    // start a new read.
    m_counting = false;
    showCustomGroupCount(counted);
    if (m_recountAfterRead) {
        m_recountAfterRead = false;
        // The follow-up starts a fresh read through the same flag check.
        refreshCustomGroupCount();
    }
}

}  // namespace corvantile
