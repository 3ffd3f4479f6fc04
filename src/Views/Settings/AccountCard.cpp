/*
 * Builds the account card: a header, then one of two things. With an AuthService behind the
 * model's auth interface, it shows the account body and wires the body's sign-in callback to
 * requestLogin. Otherwise, with the service null or of another type, it shows an info row.
 * requestLogin asks the model's sign-in gate for the sign-in window, or shows noGateToast when the
 * model has no gate.
 */
#include "Views/Settings/AccountCard.h"

#include "Account/Auth/AuthService.h"
#include "AppModel/AppGating.h"
#include "AppModel/CorvantileAppModel.h"
#include "Views/Auth/AccountCardBody.h"
#include "Views/Settings/CardRows.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace corvantile {

AccountCard::AccountCard(CorvantileAppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(makeCardHeader(QStringLiteral("person.crop.circle"), QStringLiteral("账号"),
                                     CardTone::secondary, this));
    // The body needs the account service itself, which the model holds by
    // its interface.
    if (auto* auth = dynamic_cast<AuthService*>(model.authService().get())) {
        m_body = new AccountCardBody(
            *auth, [this] { requestLogin(); }, this);
        column->addWidget(m_body);
        // Returning here skips the no-service row, so exactly one of m_body and m_noService is
        // set.
        return;
    }
    m_noService = new QWidget(this);
    auto* row = makeRow(8);
    m_noService->setLayout(row);
    row->addWidget(
        new CardSymbol(QStringLiteral("info.circle"), 12, CardTone::secondary, m_noService));
    row->addWidget(
        new CardText(noServiceText, 12, CardTone::secondary, QFont::Normal, false, m_noService));
    row->addStretch(1);
    column->addWidget(m_noService);
}

void AccountCard::requestLogin() {
    if (const std::shared_ptr<AppGating>& gate = m_model.appGate()) {
        gate->requestLogin();
        return;
    }
    m_model.showToast(noGateToast, 2);
}

}  // namespace corvantile
