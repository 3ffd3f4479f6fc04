/*
 * Builds the accessibility permission card and checks the permission again when asked. The
 * constructor lays out a red header, a status row, the request and refresh buttons and a hint.
 * Both buttons end in refreshAccessibilityTrusted. It reads the permission through the injected
 * Trust functions, or through AccessibilityTrust when they are empty, stores the result in
 * m_trusted and emits trustChanged. A confirmation opens only when the permission goes from
 * missing to given and no confirmation is already open; closing it emits becameTrusted.
 */
#include "Views/Settings/AccessibilityCard.h"

#include "AppModel/CorvantileAppModel.h"
#include "Platform/AccessibilityTrust.h"
#include "Views/Settings/CardRows.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvantile {

// `trust` is moved into m_trust, and any empty member falls back to the platform call in readTrust
// or requestTrust.
AccessibilityCard::AccessibilityCard(CorvantileAppModel& model, bool trusted, Trust trust,
                                     QWidget* parent)
    : QWidget(parent), m_model(model), m_trusted(trusted), m_trust(std::move(trust)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(makeCardHeader(QStringLiteral("exclamationmark.shield.fill"),
                                     QStringLiteral("辅助功能权限"), CardTone::red, this));

    auto* status = makeRow(8);
    status->addWidget(new CardDot(CardTone::red, this));
    status->addWidget(new CardText(QStringLiteral("未授权 — 键盘导航与自动粘贴不可用"), 12,
                                   CardTone::primary, QFont::Normal, false, this));
    status->addStretch(1);
    column->addLayout(status);

    auto* buttons = makeRow(8);
    m_request =
        makeBorderedButton(QStringLiteral("请求授权"), QStringLiteral("lock.open"), true, this);
    connect(m_request, &QPushButton::clicked, this, &AccessibilityCard::requestTrust);
    buttons->addWidget(m_request);
    m_refresh =
        makeBorderedButton(QStringLiteral("刷新"), QStringLiteral("arrow.clockwise"), true, this);
    connect(m_refresh, &QPushButton::clicked, this,
            &AccessibilityCard::refreshAccessibilityTrusted);
    buttons->addWidget(m_refresh);
    buttons->addStretch(1);
    column->addLayout(buttons);

    column->addWidget(new CardText(QStringLiteral("提示：如果已添加过授权但仍无法使用，请先在辅助功"
                                                  "能中删除旧的授权记录，再重新请求授权。"),
                                   11, CardTone::red, QFont::Normal, true, this));
}

// An injected isTrusted wins; without one, the process-wide AccessibilityTrust check answers.
bool AccessibilityCard::readTrust() const {
    return m_trust.isTrusted ? m_trust.isTrusted() : AccessibilityTrust::isProcessTrusted();
}

void AccessibilityCard::requestTrust() {
    if (m_trust.request) {
        m_trust.request();
    } else {
        AccessibilityTrust::requestTrust();
    }
    // Checks again right after asking, so a permission that the request itself grants is picked up
    // by the same click.
    refreshAccessibilityTrusted();
}

void AccessibilityCard::refreshAccessibilityTrusted() {
    const bool wasTrusted = m_trusted;
    m_trusted = readTrust();
    emit trustChanged(m_trusted);
    // trustChanged fires on every check, even when nothing changed. For example, wasTrusted false,
    // read true and no box open gives the alert; a second refresh then sees wasTrusted true and
    // returns. m_confirmation is a QPointer, so it clears once the box is deleted.
    if (wasTrusted || !m_trusted || m_confirmation) return;
    auto* box = new QMessageBox(window());
    // The box deletes itself on close, which nulls m_confirmation.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(QStringLiteral("已获得辅助功能授权"));
    box->setText(QStringLiteral("已获得辅助功能授权"));
    box->setInformativeText(QStringLiteral("现在可以使用快捷键 ") +
                            m_model.globalShortcut().displayString() +
                            QStringLiteral(" 启动剪贴板工作区。"));
    box->addButton(QStringLiteral("好的"), QMessageBox::AcceptRole);
    box->setWindowModality(Qt::WindowModal);
    // finished fires for every way of closing, Escape included, so becameTrusted follows any
    // dismissal. The `this` context drops the connection if the card goes first.
    connect(box, &QMessageBox::finished, this, [this] { emit becameTrusted(); });
    m_confirmation = box;
    // open() with window modality returns at once, so this method does not block while the alert
    // shows.
    box->open();
}

}  // namespace corvantile
