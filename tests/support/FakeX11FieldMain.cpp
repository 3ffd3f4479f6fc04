// The "other application" with a text field, which FakeX11Peer starts for its
// field role: a real Qt window holding one focused QLineEdit. It reports on its
// standard output, one "PEER …" line each: "window <id>", "focused" (the field
// has the keyboard focus), "text <hex of the UTF-8 text>" after each change,
// "painted <width>x<height>" once a repaint of the window has been sent to
// the X server.
// It ends when its standard input closes.

#include "support/FakeX11PeerEnvironment.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWidget>

#include <unistd.h>
#include <cstdio>

namespace {

void report(const QByteArray& line) {
    std::printf("PEER %s\n", line.constData());
    std::fflush(stdout);
}

// Reports a paint of the window on the next turn of the event loop, after
// the painted pixels went out to the X server, so that a test can grab the
// screen at once.
class PaintReporter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* window = static_cast<QWidget*>(watched);
            const QByteArray line = "painted " + QByteArray::number(window->width()) + 'x' +
                                    QByteArray::number(window->height());
            QMetaObject::invokeMethod(
                this, [line] { report(line); }, Qt::QueuedConnection);
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace corvantile::test;
    QApplication app(argc, argv);
    const QString windowClass = qEnvironmentVariable(FakeX11PeerEnvironment::windowClass);
    QApplication::setApplicationName(windowClass);

    QWidget window;
    window.setWindowTitle(windowClass);
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    field->setObjectName(QStringLiteral("peerField"));
    layout->addWidget(field);
    window.resize(360, 80);
    PaintReporter paints;
    window.installEventFilter(&paints);

    QObject::connect(field, &QLineEdit::textChanged,
                     [](const QString& text) { report("text " + text.toUtf8().toHex()); });
    bool focusReported = false;
    const auto reportFocus = [&] {
        if (focusReported || !field->hasFocus() || !window.isActiveWindow()) return;
        focusReported = true;
        report("focused");
    };
    QObject::connect(&app, &QApplication::focusChanged, reportFocus);
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, reportFocus);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
    });

    window.show();
    report("window " + QByteArray::number(quint64(window.winId())));
    window.activateWindow();
    window.raise();
    field->setFocus();
    reportFocus();
    return app.exec();
}
