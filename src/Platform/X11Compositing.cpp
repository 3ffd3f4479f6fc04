/*
 * Tells whether some client owns the compositing-manager selection of the default screen, using
 * the toolkit's X connection; without a display the answer is yes.
 */
#include "Platform/X11Compositing.h"

#include <QByteArray>
#include <QGuiApplication>

#include <X11/Xlib.h>

namespace corvantile {

bool X11Compositing::isManaged() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return true;
    // Screen 0 gives _NET_WM_CM_S0; passing False lets the server create the atom when nobody has
    // named it yet.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    return XGetSelectionOwner(display, selection) != None;
}

}  // namespace corvantile
