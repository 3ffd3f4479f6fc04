#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace corvantile::test {

// Waits on what another program shows on an X server, seen as any other
// client sees it: its windows, their outlines and the pixels on the screen.
// `display` names the server ("" for this process's DISPLAY). Every wait runs
// the event loop and is bounded.

// Where a window is on the screen, as the server reports it; empty when the
// window is gone.
QRect windowRect(const QString& window, const QString& display = {});

// The visible windows of process `pid`.
QStringList windowsOfProcess(qint64 pid, const QString& display = {});

// Waits until a sheet whose outline follows its content (a bounding shape
// cut to it, as on a screen without a compositor) covers its window from the
// top edge down: it has slid into place. A window without a shape counts as
// in place at once.
bool waitForSheetInPlace(const QString& window, const QString& display = {}, int timeoutMs = 5000);

// Waits until process `pid` shows a window that is not among `before` and
// returns it; "" on time-out.
QString waitForNewWindow(qint64 pid, const QStringList& before, const QString& display = {},
                         int timeoutMs = 5000);

// Waits until `window` is no longer shown.
bool waitForWindowGone(const QString& window, const QString& display = {}, int timeoutMs = 5000);

// Runs the events already queued here (pending paints among them), then waits
// until the X server has handled every request this process sent: what it
// drew or asked for is on the server for every other client to see.
void flushToServer();

// The pixels of `rect` on `shot` within `tolerance` of `colour` in each channel.
int pixelsNear(const QImage& shot, const QRect& rect, QColor colour, int tolerance = 8);

// Waits until `window` has the input focus: keys typed now reach it.
bool waitForInputFocus(const QString& window, const QString& display = {}, int timeoutMs = 5000);

// What the screen of `display` shows now; a null image when it cannot be read.
QImage grabScreen(const QString& display = {});

// Takes screenshots until `shows` accepts one (bounded); returns the last one
// taken.
QImage waitForScreen(const std::function<bool(const QImage&)>& shows, int timeoutMs = 10000,
                     const QString& display = {});

}  // namespace corvantile::test
