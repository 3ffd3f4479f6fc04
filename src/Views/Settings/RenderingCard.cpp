/*
 * Builds the rendering card: a section header, the GPU toggle and a note. Flipping the toggle runs
 * changeRendering, which updates the view, the toggle and the user default, then opens a restart
 * question. restartQuestion finds that question again by its object name among the settings
 * window's children, and askForRestart uses it so that at most one question is open.
 */
#include "Views/Settings/RenderingCard.h"

#include "AppModel/CorvantileAppModel.h"
#include "Platform/UserDefaults.h"
#include "Views/Settings/SettingsRows.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Style/Color.h"

#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvantile {

namespace {

// Object name shared by askForRestart, which stamps it on each box, and restartQuestion, which
// searches for it.
const QString restartQuestionName = QStringLiteral("renderingRestartQuestion");

}  // namespace

const QString RenderingCard::defaultsKey = QStringLiteral("Corvantile.gpuRendering");

RenderingCard::RenderingCard(SettingsView& view, QWidget* parent) : QWidget(parent), m_view(view) {
    setObjectName(QStringLiteral("renderingCard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(
        sectionHeader(QStringLiteral("cpu.fill"), QStringLiteral("渲染"), Color::shelfAccent()));
    m_toggle =
        settingsToggle(QStringLiteral("bolt.fill"), QStringLiteral("GPU 硬件加速"),
                       m_view.gpuRendering(), [this](bool enabled) { changeRendering(enabled); });
    layout->addWidget(m_toggle);
    QWidget* note = settingsInfoRow(
        QStringLiteral("开启后使用 GPU 加速渲染界面，提升流畅度。如出现显示异常请关闭。"));
    note->setContentsMargins(0, 2, 0, 0);
    layout->addWidget(note);
}

QMessageBox* RenderingCard::restartQuestion() const {
    QWidget* window = m_view.window();
    if (!window) return nullptr;
    // Only a visible box counts, so one already closed but not yet deleted is not returned.
    for (QMessageBox* box : window->findChildren<QMessageBox*>(restartQuestionName))
        if (box->isVisible()) return box;
    return nullptr;
}

void RenderingCard::changeRendering(bool enabled) {
    m_view.setGpuRendering(enabled);
    // The toggle is set to the new value directly, keeping it in step with the view's state.
    m_toggle->setOn(enabled);
    m_view.model().defaults().setValue(defaultsKey, enabled);
    askForRestart();
}

// The switch lives in this window, so there is always a window to ask on.
void RenderingCard::askForRestart() {
    // A second change while the question is open closes the old box, which is deleted on close,
    // before a new one opens; a run of toggles therefore leaves a single question.
    if (QMessageBox* open = restartQuestion()) open->close();
    auto* box = new QMessageBox(m_view.window());
    box->setObjectName(restartQuestionName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(QStringLiteral("需要重启应用"));
    box->setText(QStringLiteral("需要重启应用"));
    box->setInformativeText(QStringLiteral("GPU 渲染设置已更改，需要重启应用才能生效。"));
    QPushButton* now = box->addButton(QStringLiteral("立即重启"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("稍后重启"), QMessageBox::RejectRole);
    box->setDefaultButton(now);
    box->setWindowModality(Qt::WindowModal);
    // The click handler keeps its own copy of restartApp and does nothing when it is empty or when
    // the later button is chosen.
    const std::function<void()> restart = m_view.environment().restartApp;
    connect(box, &QMessageBox::buttonClicked, box, [box, now, restart](QAbstractButton* button) {
        Q_UNUSED(box);
        if (button == now && restart) restart();
    });
    // open() shows the window-modal box without blocking, so changeRendering returns at once.
    box->open();
}

}  // namespace corvantile
