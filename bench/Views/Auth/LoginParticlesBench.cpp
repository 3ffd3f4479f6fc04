// The sign-in form's particle field, printed as figures:
//   - one frame of both layers (the sharp field over 420 × 360 and the
//     blurred, enlarged copy inside the card), at device pixel ratio 1 and 2
//                                                     goal < 4 ms at ratio 1
//   - frame-timer wake-ups per minute with the panel hidden      goal 0
//     (and, for comparison, while it shows to a signed-out user)
//
// Run by hand: build/bench/LoginParticlesBench (offscreen unless
// QT_QPA_PLATFORM says otherwise).
#include "Account/Auth/AuthService.h"
#include "Account/Auth/KeychainStore.h"
#include "Account/Auth/RecentLoginsStore.h"
#include "Account/Network/APIClient.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"
#include "Platform/UserDefaults.h"
#include "Views/Auth/LoginGatePanel.h"
#include "Views/Auth/LoginPanelWindow.h"
#include "Views/Auth/LoginParticleBackground.h"
#include "Views/Auth/LoginView.h"

#include "support/StubPersistence.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace corvantile;

namespace {

const QSizeF kForm(420, 360);
// Where the card lies in the idle form.
const QRectF kCard(24, 116, 372, 189);

// Draws one frame of both layers, as the form paints them.
void drawFrame(QImage& target, double t) {
    QPainter painter(&target);
    painter.setRenderHint(QPainter::Antialiasing);
    LoginParticleBackground().paint(painter, t, kForm);
    LoginParticleBackground card;
    card.canvasSize = kForm;
    card.origin = kCard.topLeft();
    card.scale = 1.8;
    card.blurRadius = 18;
    card.opacity = 0.95;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(kCard, card.renderBlurred(t, kCard.size()));
}

void measureFrames(qreal ratio) {
    QImage target((kForm * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(ratio);
    std::vector<double> ms;
    const int frames = 600;
    for (int i = 0; i < frames + 20; ++i) {
        target.fill(Qt::white);
        QElapsedTimer timer;
        timer.start();
        drawFrame(target, 700'000'000.0 + i / 15.0);
        if (i >= 20) ms.push_back(timer.nsecsElapsed() / 1e6);  // after a warm-up
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    std::printf("one frame, both layers, ratio %.0f: mean %.3f ms, p95 %.3f ms, max %.3f ms%s\n",
                ratio, sum / ms.size(), ms[size_t(ms.size() * 0.95)], ms.back(),
                ratio == 1 ? "   (goal < 4 ms)" : "");
}

void measureWakeUps() {
    test::TempDir dir;
    UserDefaults defaults(dir.filePath("defaults.ini"));
    ManualClock clock;
    InMemorySecretStore secrets;
    KeychainStore keychain(QStringLiteral("com.corvantile.bench"), secrets);
    APIClient client(APIClient::makeDefaultSession(), std::nullopt, keychain, false);
    AuthService auth(client, keychain, std::make_shared<test::StubPersistence>(), defaults, clock);
    RecentLoginsStore recent(defaults);
    LoginGatePanel gate(auth, recent, {defaults, clock});
    LoginView& form = gate.panel().form();

    const auto minute = [&] {
        const int before = form.particleWakeUpCount();
        for (qint64 passed = 0; passed < 60'000; passed += 33) {
            clock.advance(33);
            QCoreApplication::processEvents();
        }
        return form.particleWakeUpCount() - before;
    };
    gate.present(LoginFocusField::email);
    QCoreApplication::processEvents();
    const int shown = minute();
    gate.dismiss();
    QCoreApplication::processEvents();
    const int hidden = minute();
    std::printf("frame-timer wake-ups per minute: hidden %d (goal 0), shown %d\n", hidden, shown);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    measureFrames(1);
    measureFrames(2);
    measureWakeUps();
    return 0;
}
