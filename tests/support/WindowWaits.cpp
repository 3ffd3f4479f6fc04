/*
 * Implements the X11 waits by running xwininfo and xdotool as child processes through runCommand
 * and parsing their text output, with the command prefixed by env DISPLAY=… when a display is
 * named. windowInfo reads a window's absolute position, size and optional shape extents. The
 * public waits poll these helpers inside QTest::qWaitFor, so every poll starts a fresh process
 * while the event loop keeps running. flushToServer uses this process's own X connection, and so
 * does grabScreen when no display is named; grabScreen otherwise opens a short-lived Xlib
 * connection.
 */
#include "support/WindowWaits.h"

#include "support/RunningProgram.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvantile::test {

namespace {

// With display ":3", xwininfo runs as "env DISPLAY=:3 xwininfo …", which changes DISPLAY only for
// the child process.
QString onDisplay(const QString& display, const QString& program, const QStringList& arguments) {
    if (display.isEmpty()) return runCommand(program, arguments);
    return runCommand(QStringLiteral("env"),
                      QStringList{"DISPLAY=" + display, program} + arguments);
}

// What xwininfo reports of a window: its place, and the extents of its
// bounding shape relative to it (none when it has no shape).
struct WindowInfo {
    QRect rect;
    std::optional<QRect> shape;
};

// Each label must take up a whole output line ("^\s*label:\s*(-?\d+)\s*$", multiline), and a minus
// sign is allowed for windows partly off screen; if any of the four numbers is missing, the result
// is nullopt.
std::optional<WindowInfo> windowInfo(const QString& window, const QString& display) {
    const QString out = onDisplay(display, QStringLiteral("xwininfo"), {"-shape", "-id", window});
    const auto number = [&](const QString& label) -> std::optional<int> {
        const QRegularExpressionMatch match =
            QRegularExpression("^\\s*" + QRegularExpression::escape(label) + ":\\s*(-?\\d+)\\s*$",
                               QRegularExpression::MultilineOption)
                .match(out);
        if (!match.hasMatch()) return std::nullopt;
        return match.captured(1).toInt();
    };
    const std::optional<int> x = number("Absolute upper-left X");
    const std::optional<int> y = number("Absolute upper-left Y");
    const std::optional<int> width = number("Width");
    const std::optional<int> height = number("Height");
    if (!x || !y || !width || !height) return std::nullopt;
    WindowInfo info{QRect(*x, *y, *width, *height), std::nullopt};
    // Extents come as "WxH+X+Y"; for example, "640x120+0+-40" becomes QRect(0, -40, 640, 120),
    // because QRect takes the offsets first.
    const QRegularExpressionMatch shape =
        QRegularExpression("Window shape extents:\\s*(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)")
            .match(out);
    if (shape.hasMatch())
        info.shape = QRect(shape.captured(3).toInt(), shape.captured(4).toInt(),
                           shape.captured(1).toInt(), shape.captured(2).toInt());
    return info;
}

}  // namespace

QRect windowRect(const QString& window, const QString& display) {
    const std::optional<WindowInfo> info = windowInfo(window, display);
    return info ? info->rect : QRect();
}

QStringList windowsOfProcess(qint64 pid, const QString& display) {
    const QString out = onDisplay(display, QStringLiteral("xdotool"),
                                  {"search", "--onlyvisible", "--pid", QString::number(pid)});
    // Splitting an empty string would give one empty entry, so an empty output returns an empty
    // list instead.
    return out.isEmpty() ? QStringList() : out.split('\n');
}

bool waitForSheetInPlace(const QString& window, const QString& display, int timeoutMs) {
    return QTest::qWaitFor(
        [&] {
            const std::optional<WindowInfo> info = windowInfo(window, display);
            if (!info) return false;
            // A window with no shape counts as in place. With a shape, a window 300 high whose
            // shape has top -40 is still sliding, and one with top 0 and height 300 passes. A
            // window whose info cannot be read keeps the wait going until the time-out.
            if (!info->shape) return true;
            return info->shape->top() == 0 && info->shape->height() == info->rect.height();
        },
        timeoutMs);
}

QString waitForNewWindow(qint64 pid, const QStringList& before, const QString& display,
                         int timeoutMs) {
    QString found;
    (void)QTest::qWaitFor(
        [&] {
            // If several new windows show up in one poll, the last one listed is kept.
            for (const QString& window : windowsOfProcess(pid, display))
                if (!before.contains(window)) found = window;
            return !found.isEmpty();
        },
        timeoutMs);
    return found;
}

bool waitForWindowGone(const QString& window, const QString& display, int timeoutMs) {
    return QTest::qWaitFor(
        [&] {
            const QString out = onDisplay(display, QStringLiteral("xwininfo"), {"-id", window});
            // A window that is unmapped and one whose query output lacks the word both count as
            // gone.
            return !out.contains(QStringLiteral("IsViewable"));
        },
        timeoutMs);
}

void flushToServer() {
    // Three rounds of processing let events posted while earlier ones were handled also run before
    // the sync; XSync with False keeps incoming events queued.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    // qGuiApp is null without a QGuiApplication, and nativeInterface gives null on a platform
    // other than xcb, so offscreen runs skip the sync.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->display()) XSync(x11->display(), False);
}

// The rect is clipped to the image, so only the overlapping part is counted and no overlap gives
// 0. Alpha is ignored; for example, colour (255,0,0) with tolerance 8 accepts (248,5,3).
int pixelsNear(const QImage& shot, const QRect& rect, QColor colour, int tolerance) {
    int count = 0;
    const QRect inside = rect.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            if (std::abs(qRed(p) - colour.red()) <= tolerance &&
                std::abs(qGreen(p) - colour.green()) <= tolerance &&
                std::abs(qBlue(p) - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

bool waitForInputFocus(const QString& window, const QString& display, int timeoutMs) {
    return QTest::qWaitFor(
        [&] {
            // The comparison is exact, so window must be in the form xdotool prints, such as the
            // ids windowsOfProcess returns.
            return onDisplay(display, QStringLiteral("xdotool"), {"getwindowfocus", "-f"}) ==
                   window;
        },
        timeoutMs);
}

QImage grabScreen(const QString& display) {
    // Window id 0 asks Qt for the whole primary screen of this process's display.
    if (display.isEmpty()) return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    Display* connection = XOpenDisplay(display.toLocal8Bit().constData());
    if (!connection) return {};
    const Window root = DefaultRootWindow(connection);
    XWindowAttributes attributes{};
    QImage shot;
    // Only 32-bit pixels are converted, and any other depth gives a null image. copy() is needed
    // because the wrapping QImage points into image->data, which XDestroyImage frees.
    if (XGetWindowAttributes(connection, root, &attributes)) {
        XImage* image = XGetImage(connection, root, 0, 0, unsigned(attributes.width),
                                  unsigned(attributes.height), AllPlanes, ZPixmap);
        // A 24-bit screen comes as 32 bits a pixel, blue first.
        if (image && image->bits_per_pixel == 32)
            shot = QImage(reinterpret_cast<const uchar*>(image->data), attributes.width,
                          attributes.height, image->bytes_per_line, QImage::Format_RGB32)
                       .copy();
        if (image) XDestroyImage(image);
    }
    XCloseDisplay(connection);
    return shot;
}

QImage waitForScreen(const std::function<bool(const QImage&)>& shows, int timeoutMs,
                     const QString& display) {
    QImage shot;
    (void)QTest::qWaitFor(
        [&] {
            // Each poll replaces shot, so after a time-out the caller gets the last rejected or
            // null image.
            shot = grabScreen(display);
            return shows(shot);
        },
        timeoutMs);
    return shot;
}

}  // namespace corvantile::test
