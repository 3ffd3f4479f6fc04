#pragma once

#include "Platform/Clock.h"
#include "Views/Overlays/OverlayCard.h"

#include <QString>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace corvantile {

class CardText;
class CorvantileAppModel;

// The six overlays of the folder import and export, each a dimmed layer
// over the whole settings window with one panel in its middle. The window's
// overlay stack shows each while its phase holds; they only read and set
// the phases and call the model's transfer actions. GUI thread.

// The import or export instructions, whose confirm button waits a countdown
// of 5 seconds ("确认（5s）" … "确认"), restarted each time it comes on screen.
class TransferInstructionOverlay final : public OverlayCard {
    Q_OBJECT

public:
    enum class Kind { importing, exporting };
    static constexpr int countdownStart = 5;

    TransferInstructionOverlay(CorvantileAppModel& model, Kind kind, Clock& clock = Clock::system(),
                               QWidget* parent = nullptr);
    ~TransferInstructionOverlay() override;

    static QString confirmTitle(int countdown);

    int countdown() const { return m_countdown; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }
    // The export's file-name switch; none for the import.
    QCheckBox* fileNameToggle() const { return m_fileNames; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setCountdown(int value);
    void scheduleTick();
    void stopTicking();

    CorvantileAppModel& m_model;
    Kind m_kind;
    Clock& m_clock;
    int m_countdown = countdownStart;
    std::optional<Clock::TimerId> m_tick;
    QPushButton* m_confirm = nullptr;
    QPushButton* m_cancel = nullptr;
    QCheckBox* m_fileNames = nullptr;
};

// "文件夹已准备就绪": the prepared folder (cut after two lines), opened in the
// file manager on request; the import starts from here.
class ImportReadyOverlay final : public OverlayCard {
    Q_OBJECT

public:
    explicit ImportReadyOverlay(CorvantileAppModel& model,
                                std::function<void(const QUrl&)> openURL = {},
                                QWidget* parent = nullptr);

    QLabel* pathLabel() const { return m_path; }
    QPushButton* openButton() const { return m_open; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* startButton() const { return m_start; }

private:
    void refresh();

    CorvantileAppModel& m_model;
    std::function<void(const QUrl&)> m_openURL;
    QLabel* m_path = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_start = nullptr;
};

// "明文导出提醒": protected items would be written in the clear. "不再提示"
// is remembered ("export_confirm_shown") only when the export goes on; the
// box keeps its state while the window lives and is cleared by "继续导出".
class ExportPlaintextConfirmOverlay final : public OverlayCard {
    Q_OBJECT

public:
    explicit ExportPlaintextConfirmOverlay(CorvantileAppModel& model, QWidget* parent = nullptr);

    QCheckBox* dontShowAgain() const { return m_dontShowAgain; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* proceedButton() const { return m_proceed; }

private:
    void proceed();

    CorvantileAppModel& m_model;
    QCheckBox* m_dontShowAgain = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_proceed = nullptr;
};

// "正在导入..." or "正在导出...", with nothing to press: it stays until the
// model ends the transfer.
class TransferProgressOverlay final : public OverlayCard {
    Q_OBJECT

public:
    explicit TransferProgressOverlay(const QString& label, QWidget* parent = nullptr);
};

// Builds the panel of an overlay: a column padded 24, of a fixed width.
QWidget* makeOverlayPanel(int width, int spacing, QWidget* parent = nullptr);

}  // namespace corvantile
