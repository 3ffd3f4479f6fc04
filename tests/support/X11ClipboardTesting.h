#pragma once

// For tests on a real X server: the program's clipboard on its own
// connection, and what another client reads from a selection.

#include "Platform/X11Clipboard.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace corvantile::test {

// The X clipboard as the program makes it, with a short step time-out, so a
// reader that never answers fails a test quickly; null without an X server
// with XFIXES.
inline std::shared_ptr<X11Clipboard> makeTestX11Clipboard() {
    X11Clipboard::Options options;
    options.timeouts.stepTimeoutMs = 500;
    return X11Clipboard::create(options);
}

// What another client (xclip) reads from the X selection `selection`
// ("clipboard", "primary") as `target` ("TARGETS", "UTF8_STRING", a MIME
// type). The GUI thread keeps serving meanwhile, so this process may own the
// selection.
inline QByteArray readSelection(const QString& selection, const QString& target) {
    QProcess reader;
    reader.start(QStringLiteral("xclip"), {"-o", "-selection", selection, "-t", target});
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 5000));
    return reader.readAllStandardOutput();
}

}  // namespace corvantile::test
