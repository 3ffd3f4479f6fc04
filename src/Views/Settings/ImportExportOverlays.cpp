/*
 * Builds the overlays of the folder import and export: the instruction step with a countdown on
 * its confirm button, the import-ready step showing the prepared folder, the plaintext-export
 * warning, and a spinner with a label. Each is an OverlayCard holding a fixed-width panel from
 * makeOverlayPanel, drawn on a backdrop at 0.4 opacity. Their buttons only move the model between
 * phases or start its next step. Which overlay appears for which phase is decided elsewhere. The
 * instruction overlay's countdown is driven by the injected Clock and ticks only while the overlay
 * is shown.
 */
#include "Views/Settings/ImportExportOverlays.h"

#include "AppModel/CorvantileAppModel.h"
#include "AppModel/LocalSettings.h"
#include "Stores/ClipboardPersisting.h"
#include "Views/Controls/ProgressSpinner.h"
#include "Views/Settings/CardRows.h"
#include "Views/Style/ViewFont.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace corvantile {

namespace {

// Only the backdrop opacity differs from the style's defaults.
OverlayCard::Style overlayStyle() {
    OverlayCard::Style style;
    style.backdropOpacity = 0.4;
    return style;
}

CardText* overlayTitle(const QString& text, QWidget* parent) {
    return new CardText(text, 15, CardTone::primary, QFont::DemiBold, true, parent);
}

// Returns an unparented layout for the caller to add; the labels are parented to the panel.
QVBoxLayout* steps(QWidget* parent, const QStringList& lines) {
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    for (const QString& line : lines)
        column->addWidget(new CardText(line, 12, CardTone::secondary, QFont::Normal, true, parent));
    return column;
}

const QStringList kImportSteps{
    QStringLiteral("1. 请先在工作区（分组 Tab 栏）新建好需要导入的分组"),
    QStringLiteral("2. 点击「确认」后选择一个文件夹"),
    QStringLiteral("3. 系统将按分组名称自动创建子文件夹"),
    QStringLiteral("4. 将 .txt 或图片文件放入对应子文件夹"),
    QStringLiteral("5. 文件名将作为条目的标题"),
    QStringLiteral("6. 重复导入不会删除旧数据，会追加新的条目"),
};

const QStringList kExportSteps{
    QStringLiteral("1. 导出后将自动生成子文件夹 Corvantile_用户_时间戳数据导出"),
    QStringLiteral("2. 按分组名称组织子文件夹"),
    QStringLiteral("3. 文本内容导出为 .txt 文件，图片按原始格式导出"),
    QStringLiteral("4. 条目有 RTF 数据时并列导出 .rtf"),
    QStringLiteral("5. 半公开 / 不公开条目同样以明文导出"),
};

// A bordered button of these overlays: however long its title, it keeps the
// side padding of the prominent button beside it (the style's own margin is
// a few pixels, and a long title would touch the frame).
QPushButton* makeOverlayButton(const QString& title, QWidget* parent) {
    // The minimum width is the larger of the style's own hint and the title's advance plus
    // prominentSidePadding on each side. For example, a title 60 px wide with padding P needs at
    // least 60 + 2P.
    QPushButton* button = makeBorderedButton(title, {}, false, parent);
    const int padded =
        QFontMetrics(button->font()).horizontalAdvance(title) + 2 * prominentSidePadding;
    button->setMinimumWidth(std::max(button->sizeHint().width(), padded));
    return button;
}

}  // namespace

// The 24 px margins on both sides leave width − 48 for content. ImportReadyOverlay::refresh uses
// 420 − 48 to match.
QWidget* makeOverlayPanel(int width, int spacing, QWidget* parent) {
    auto* panel = new QWidget(parent);
    panel->setFixedWidth(width);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(spacing);
    return panel;
}

TransferInstructionOverlay::TransferInstructionOverlay(CorvantileAppModel& model, Kind kind,
                                                       Clock& clock, QWidget* parent)
    : OverlayCard(overlayStyle(), parent), m_model(model), m_kind(kind), m_clock(clock) {
    const bool importing = kind == Kind::importing;
    // The import panel is 380 wide, the export panel 420.
    QWidget* panel = makeOverlayPanel(importing ? 380 : 420, 16);
    // The panel's layout is the QVBoxLayout that makeOverlayPanel installed.
    auto* column = static_cast<QVBoxLayout*>(panel->layout());
    CardText* title = overlayTitle(
        importing ? QStringLiteral("导入数据说明") : QStringLiteral("导出数据说明"), panel);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addLayout(steps(panel, importing ? kImportSteps : kExportSteps));
    // Only the export instructions carry the file-name checkbox.
    if (!importing) {
        m_fileNames = new QCheckBox(QStringLiteral("使用条目内容作为导出文件名"), panel);
        m_fileNames->setFont(ViewFont::system(12));
        // Starts from the model. The card's export button has already set this to false before the
        // phase changes.
        m_fileNames->setChecked(model.exportContentBasedFileNames());
        connect(m_fileNames, &QCheckBox::toggled, this,
                [this](bool on) { m_model.setExportContentBasedFileNames(on); });
        connect(&model, &CorvantileAppModel::exportContentBasedFileNamesChanged, this, [this] {
            // Blocks toggled, so setting the box from the model does not write the same value back
            // to the model.
            const QSignalBlocker blocker(m_fileNames);
            m_fileNames->setChecked(m_model.exportContentBasedFileNames());
        });
        column->addWidget(m_fileNames);
    }
    auto* buttons = makeRow(12);
    buttons->addStretch(1);
    m_cancel = makeOverlayButton(QStringLiteral("取消"), panel);
    buttons->addWidget(m_cancel);
    // Starts disabled, showing countdownStart seconds.
    m_confirm = makeProminentButton(confirmTitle(countdownStart), false, panel);
    buttons->addWidget(m_confirm);
    buttons->addStretch(1);
    column->addLayout(buttons);
    setContent(panel);

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // Resets the countdown before leaving, so the button is disabled again whenever the
        // overlay next appears.
        setCountdown(countdownStart);
        if (m_kind == Kind::importing) {
            m_model.setImportPhase(ImportPhase::idle());
        } else {
            m_model.setExportPhase(ExportPhase::idle);
        }
    });
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        // Confirm acts only once the countdown has reached 0, and resets it before handing over to
        // the model.
        if (m_countdown > 0) return;
        setCountdown(countdownStart);
        if (m_kind == Kind::importing) {
            m_model.selectAndPrepareImportFolder();
        } else {
            m_model.acknowledgeExportInstruction();
        }
    });
    setCountdown(countdownStart);
}

// Cancels any tick still pending in the Clock, so none fires for this overlay after it is gone.
TransferInstructionOverlay::~TransferInstructionOverlay() {
    stopTicking();
}

QString TransferInstructionOverlay::confirmTitle(int countdown) {
    // For example, 3 gives "确认（3s）" and 0 gives "确认".
    return countdown > 0 ? QStringLiteral("确认（%1s）").arg(countdown) : QStringLiteral("确认");
}

void TransferInstructionOverlay::setCountdown(int value) {
    m_countdown = value;
    m_confirm->setText(confirmTitle(value));
    // The button is enabled only at exactly 0.
    m_confirm->setEnabled(value == 0);
}

void TransferInstructionOverlay::showEvent(QShowEvent* event) {
    OverlayCard::showEvent(event);
    // Spontaneous shows come from the window system (for example, restoring the window) and leave
    // the countdown running. Only a show from code restarts it.
    if (event->spontaneous()) return;
    // Each appearance waits the whole countdown again.
    setCountdown(countdownStart);
    // The old tick is stopped first, so showing the overlay twice never leaves two ticks running.
    stopTicking();
    scheduleTick();
}

void TransferInstructionOverlay::hideEvent(QHideEvent* event) {
    OverlayCard::hideEvent(event);
    // A spontaneous hide keeps the tick running; only a hide from code stops it.
    if (!event->spontaneous()) stopTicking();
}

void TransferInstructionOverlay::scheduleTick() {
    // Reschedules itself every second and keeps ticking at 0 without changing anything, until
    // stopTicking. m_tick is cleared first because this tick has already fired and must not be
    // cancelled later.
    m_tick = m_clock.singleShot(1000, this, [this] {
        m_tick.reset();
        if (m_countdown > 0) setCountdown(m_countdown - 1);
        scheduleTick();
    });
}

void TransferInstructionOverlay::stopTicking() {
    if (m_tick) m_clock.cancel(*m_tick);
    m_tick.reset();
}

// openURL is optional; when it is empty, the Open button falls back to QDesktopServices.
ImportReadyOverlay::ImportReadyOverlay(CorvantileAppModel& model,
                                       std::function<void(const QUrl&)> openURL, QWidget* parent)
    : OverlayCard(overlayStyle(), parent), m_model(model), m_openURL(std::move(openURL)) {
    QWidget* panel = makeOverlayPanel(420, 16);
    auto* column = static_cast<QVBoxLayout*>(panel->layout());
    CardText* title = overlayTitle(QStringLiteral("文件夹已准备就绪"), panel);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(new CardText(QStringLiteral("已在所选文件夹中创建分组子文件夹："), 12,
                                  CardTone::secondary, QFont::Normal, true, panel));
    m_path = new CardText(QString(), 11, CardTone::secondary, QFont::Normal, false, panel);
    m_path->setFont(ViewFont::monospaced(11));
    texts->addWidget(m_path);
    texts->addWidget(new CardText(QStringLiteral("请将要导入的 .txt 和图片文件放入对应分组文件夹"
                                                 "中，完成后点击「开始导入」。"),
                                  12, CardTone::secondary, QFont::Normal, true, panel));
    column->addLayout(texts);
    auto* buttons = makeRow(12);
    buttons->addStretch(1);
    m_open = makeOverlayButton(QStringLiteral("在文件管理器中打开"), panel);
    buttons->addWidget(m_open);
    m_cancel = makeOverlayButton(QStringLiteral("取消"), panel);
    buttons->addWidget(m_cancel);
    m_start = makeProminentButton(QStringLiteral("开始导入"), false, panel);
    buttons->addWidget(m_start);
    buttons->addStretch(1);
    column->addLayout(buttons);
    setContent(panel);

    connect(m_open, &QPushButton::clicked, this, [this] {
        // The folder is read from the model's import phase when the button is clicked.
        const QUrl folder = QUrl::fromLocalFile(m_model.importPhase().folderPath);
        if (m_openURL) {
            m_openURL(folder);
        } else {
            QDesktopServices::openUrl(folder);
        }
    });
    connect(m_cancel, &QPushButton::clicked, this,
            [this] { m_model.setImportPhase(ImportPhase::idle()); });
    connect(m_start, &QPushButton::clicked, this, [this] {
        // Start does nothing unless the import is in its folder-ready phase.
        if (m_model.importPhase().kind != ImportPhase::Kind::folderReady) return;
        // A string of its own: the import leaves the ready phase, and with it
        // the phase's folder, before it reads the folder it was handed.
        const QString folder = m_model.importPhase().folderPath;
        m_model.executeImport(folder);
    });
    connect(&model, &CorvantileAppModel::importPhaseChanged, this, &ImportReadyOverlay::refresh);
    refresh();
}

void ImportReadyOverlay::refresh() {
    const QString path = m_model.importPhase().folderPath;
    // At most two lines: wrapped at any character, the rest cut with "…".
    const QFontMetrics metrics(m_path->font());
    // Panel width 420 minus the two 24 px margins.
    const int width = 420 - 48;
    QString shown;
    QString rest = path;
    for (int line = 0; line < 2 && !rest.isEmpty(); ++line) {
        qsizetype fit = 0;
        while (fit < rest.size() && metrics.horizontalAdvance(rest.left(fit + 1)) <= width) ++fit;
        // On the second line, whatever does not fit is elided instead of wrapped again.
        if (line == 1 && fit < rest.size()) {
            shown += metrics.elidedText(rest, Qt::ElideRight, width);
            rest.clear();
            break;
        }
        // Takes at least one character per line, even one wider than the width, so each pass
        // shortens rest.
        shown += rest.left(std::max<qsizetype>(1, fit));
        rest = rest.mid(std::max<qsizetype>(1, fit));
        // A newline goes in only between the first and second line, never after the last.
        if (!rest.isEmpty() && line == 0) shown += QLatin1Char('\n');
    }
    m_path->setText(shown);
    // A folder's name is the user's text: shown as it is, never as markup.
    m_path->setToolTip(path.toHtmlEscaped());
}

ExportPlaintextConfirmOverlay::ExportPlaintextConfirmOverlay(CorvantileAppModel& model,
                                                             QWidget* parent)
    : OverlayCard(overlayStyle(), parent), m_model(model) {
    QWidget* panel = makeOverlayPanel(420, 14);
    auto* column = static_cast<QVBoxLayout*>(panel->layout());
    column->addWidget(overlayTitle(QStringLiteral("明文导出提醒"), panel));
    column->addWidget(new CardText(
        QStringLiteral("本次导出包含「半公开」或「不公开」条目。导出的文件将以明文形式存储，不受隐"
                       "私密码保护。确定要继续吗？"),
        12, CardTone::secondary, QFont::Normal, true, panel));
    m_dontShowAgain = new QCheckBox(QStringLiteral("不再提示"), panel);
    m_dontShowAgain->setFont(ViewFont::system(12));
    column->addWidget(m_dontShowAgain);
    auto* buttons = makeRow(12);
    buttons->addStretch(1);
    m_cancel = makeOverlayButton(QStringLiteral("取消"), panel);
    buttons->addWidget(m_cancel);
    m_proceed = makeProminentButton(QStringLiteral("继续导出"), false, panel);
    buttons->addWidget(m_proceed);
    column->addLayout(buttons);
    setContent(panel);

    // Cancelling writes nothing and leaves the box as it is.
    connect(m_cancel, &QPushButton::clicked, this,
            [this] { m_model.setExportPhase(ExportPhase::idle); });
    // The plaintext warning's only way forward; cancel leaves the checkbox as it is.
    connect(m_proceed, &QPushButton::clicked, this, &ExportPlaintextConfirmOverlay::proceed);
}

void ExportPlaintextConfirmOverlay::proceed() {
    // The setting is written only when the box is ticked. Whether the warning is then skipped is
    // decided where this setting is read.
    if (m_dontShowAgain->isChecked()) {
        try {
            m_model.persistence()->setSetting(QStringLiteral("export_confirm_shown"),
                                              QStringLiteral("1"), LocalSettings::userId);
        } catch (...) {
            // The warning simply shows again next time.
        }
    }
    // The export goes on whether or not the setting was stored.
    m_model.proceedToExportFolderPicker();
    // Cleared after each proceed, so the next warning starts unticked.
    m_dontShowAgain->setChecked(false);
}

// Holds no model: a spinner above a fixed label, in a 200-wide panel.
TransferProgressOverlay::TransferProgressOverlay(const QString& label, QWidget* parent)
    : OverlayCard(overlayStyle(), parent) {
    QWidget* panel = makeOverlayPanel(200, 12);
    auto* column = static_cast<QVBoxLayout*>(panel->layout());
    auto* spinner = new ProgressSpinner(panel);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* text = new CardText(label, 13, CardTone::primary, QFont::Medium, false, panel);
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    setContent(panel);
}

}  // namespace corvantile
