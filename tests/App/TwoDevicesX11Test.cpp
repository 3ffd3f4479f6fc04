// Two devices, each the built program as a process of its own, signed in to
// one local account server (tools/devserver) under its own X server: device A
// on the test's display, device B on a second Xvfb, so each has its own
// clipboard, hot key and windows. Each has its own XDG folders (its runtime
// folder holds the single-instance lock), its own machine id file (its own
// device id) and its own D-Bus session with its own keyring (its session and
// data key). xclip copies as another program would; xdotool signs in, opens
// the panel and edits as a person would; the programs' files and logs tell
// what each holds.
//
// A device refreshes as a person does: it opens the panel with the hot key
// and clicks the header's sync button.

#include "support/CardsOnScreen.h"
#include "support/DevServerProcess.h"
#include "support/FakeServerThread.h"
#include "support/PrivateDBus.h"
#include "support/RunningProgram.h"
#include "support/TestPaths.h"
#include "support/WindowWaits.h"

#include "Platform/X11HotKeyGrabber.h"
#include "Views/Editor/TextEditorPanelView.h"
#include "Views/Header/GroupTabBarView.h"
#include "Views/Header/HeaderMenuButton.h"
#include "Views/Header/HeaderSyncButton.h"
#include "Views/Header/HistoryPopoverHeaderView.h"
#include "Views/Panel/PanelContentView.h"
#include "Views/Style/HistoryMenuStyle.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace corvantile::test {
namespace {

const QString kEmail = QStringLiteral("two@localhost");
const QString kSignInTitle = QStringLiteral("登录 Corvantile");
const QString kPanelTitle = QStringLiteral("^Corvantile$");
const QString kEditorTitle = QStringLiteral("^编辑文本$");
// From a settings window just opened, Tab reaches the history limit's "−"
// first and its "+" next: Tab follows the order the widgets were made in,
// and the window's own cards, the general card first, are made before the
// account cards that are placed above them.
constexpr int kTabsToLimitUp = 2;
const QString kSettingsTitle = QStringLiteral("^Corvantile 设置$");
const QString kFirst = QStringLiteral("第一条 from A");
const QString kSecond = QStringLiteral("second from A");
// Typed by xdotool, which does not type every CJK character reliably.
const QString kEdited = QStringLiteral("edited on B");

QByteArray samplePng() {
    QImage image(64, 48, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 4, y * 5, 120));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A second X server with its window manager, for the second device. The
// server keeps running when its last client leaves (-noreset): without it, a
// probe that connects and leaves before openbox is in resets the server, and
// openbox, connecting just then, is cut off and never takes the screen.
class SecondDisplay {
public:
    bool start() {
        m_xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1600x900x24",
                                              "-nolisten", "tcp", "-noreset"});
        if (!m_xvfb.waitForStarted(5000)) return false;
        QElapsedTimer waited;
        waited.start();
        QByteArray number;
        while (waited.elapsed() < 20000 && !number.contains('\n')) {
            m_xvfb.waitForReadyRead(200);
            number += m_xvfb.readAllStandardOutput();
        }
        if (number.trimmed().isEmpty()) return false;
        m_name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_name);
        m_windowManager.setProcessEnvironment(environment);
        m_windowManager.setStandardOutputFile(QProcess::nullDevice());
        m_windowManager.setStandardErrorFile(QProcess::nullDevice());
        // A window manager that gave up before taking the screen is started
        // again; a slow one is waited for.
        for (int attempt = 0; attempt < 3; ++attempt) {
            m_windowManager.start(QStringLiteral("openbox"), {});
            if (!m_windowManager.waitForStarted(5000)) continue;
            const bool managing = QTest::qWaitFor(
                [&] {
                    return m_windowManager.state() == QProcess::NotRunning ||
                           run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"})
                               .contains("window id");
                },
                20000);
            if (managing && m_windowManager.state() != QProcess::NotRunning) return true;
            m_windowManager.kill();
            m_windowManager.waitForFinished(3000);
        }
        return false;
    }
    ~SecondDisplay() {
        for (QProcess* process : {&m_windowManager, &m_xvfb}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(3000)) process->kill();
            process->waitForFinished(1000);
        }
    }

    const QString& name() const { return m_name; }
    QString run(const QString& program, const QStringList& arguments, bool* ok = nullptr,
                const QByteArray& input = {}) const {
        return runCommand("env", QStringList{"DISPLAY=" + m_name, program} + arguments, ok, input);
    }

private:
    QProcess m_xvfb;
    QProcess m_windowManager;
    QString m_name;
};

// One device: its folders, machine id, D-Bus session with keyring, display,
// and the running program.
class Device {
public:
    Device(QString name, QString display)
        : m_name(std::move(name)), m_display(std::move(display)) {}

    bool prepare(const QUrl& origin, const QString& authorityFile) {
        if (!m_home.isValid() || !m_bus.isRunning()) return false;
        for (const char* folder : {"data", "config", "cache", "run", "state", "keyring"})
            if (!QDir(m_home.path()).mkpath(QString::fromLatin1(folder))) return false;
        for (const char* folder : {"run", "keyring"})
            ::chmod(QFile::encodeName(m_home.filePath(folder)).constData(), 0700);
        QFile machineId(m_home.filePath("machine-id"));
        if (!machineId.open(QIODevice::WriteOnly)) return false;
        machineId.write(QCryptographicHash::hash(m_name.toUtf8() + m_home.path().toUtf8(),
                                                 QCryptographicHash::Md5)
                            .toHex() +
                        "\n");
        machineId.close();

        // The device's own keyring, unlocked, on its own session bus.
        QProcess keyring;
        QProcessEnvironment keyringEnvironment = QProcessEnvironment::systemEnvironment();
        keyringEnvironment.insert("DBUS_SESSION_BUS_ADDRESS", m_bus.address());
        keyringEnvironment.insert("XDG_DATA_HOME", m_home.filePath("keyring"));
        keyringEnvironment.insert("XDG_RUNTIME_DIR", m_home.filePath("run"));
        keyring.setProcessEnvironment(keyringEnvironment);
        keyring.setStandardOutputFile(QProcess::nullDevice());
        keyring.setStandardErrorFile(QProcess::nullDevice());
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {"--unlock", "--components=secrets",
                       "--control-directory=" + m_home.filePath("run/keyring")});
        keyring.write("keyring-of-" + m_name.toUtf8());
        keyring.closeWriteChannel();
        if (!keyring.waitForFinished(10000) || keyring.exitCode() != 0) return false;
        // The program asks for its data key at once: the daemon must own
        // the name by then, or D-Bus would start another, locked one.
        if (!m_bus.waitForName(QStringLiteral("org.freedesktop.secrets"))) return false;

        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert("XDG_DATA_HOME", m_home.filePath("data"));
        m_environment.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        m_environment.insert("XDG_CACHE_HOME", m_home.filePath("cache"));
        m_environment.insert("XDG_RUNTIME_DIR", m_home.filePath("run"));
        m_environment.insert("XDG_STATE_HOME", m_home.filePath("state"));
        m_environment.insert("DISPLAY", m_display);
        m_environment.insert("QT_QPA_PLATFORM", "xcb");
        m_environment.insert("DBUS_SESSION_BUS_ADDRESS", m_bus.address());
        m_environment.insert("CORVANTILE_ENV", "development");
        m_environment.insert("CORVANTILE_SERVER_BASE_URL", origin.toString());
        m_environment.insert("CORVANTILE_DEV_CA_FILE", authorityFile);
        m_environment.insert("CORVANTILE_DEV_MACHINE_ID_FILE", m_home.filePath("machine-id"));
        return true;
    }

    // Starts the program; false when it did not start.
    bool start() {
        m_program = std::make_unique<RunningProgram>();
        m_logFrom = 0;
        return m_program->start(test::paths::program(), m_environment);
    }
    // Ends the program with SIGTERM, as quitting from the tray does.
    bool quit() {
        if (!m_program || !m_program->isRunning()) return true;
        m_program->terminate();
        return m_program->waitForExit(15000);
    }
    // The index of the next log line holding `fragment`, from the last match on.
    int waitForLog(const QString& fragment, int timeoutMs = 20000) {
        const int at = m_program->waitForLog(fragment, timeoutMs, m_logFrom);
        if (at >= 0) m_logFrom = at + 1;
        return at;
    }
    QString log() const { return m_program ? m_program->logLines().join('\n') : QString(); }

    // Opens the panel if it is closed, clicks the header's sync button and
    // waits for a cycle started after the click to succeed; the panel stays
    // open, showing what came. The button ignores a click while a cycle runs
    // (or within its one-second turn), so it is clicked again until a cycle
    // starts.
    bool refresh() {
        if (windows(kPanelTitle).isEmpty()) {
            xdotool({"key", "ctrl+shift+v"});
            if (!windowShows(kPanelTitle, true)) return false;
        }
        // The click lands where the button is once the panel has slid in.
        const QStringList panels = windows(kPanelTitle);
        if (panels.isEmpty() || !waitForSheetInPlace(panels.front(), m_display)) return false;
        const int from = int(m_program->logLines().size());
        int started = -1;
        QElapsedTimer clicking;
        clicking.start();
        while (started < 0 && clicking.elapsed() < 40000) {
            if (!clickSyncButton()) return false;
            started = m_program->waitForLog("SyncService.runSyncCycle: start", 500, from);
        }
        if (started < 0) return false;
        const int done = m_program->waitForLog("SyncService.runSyncCycle: success", 20000, started);
        if (done < 0) return false;
        m_logFrom = done + 1;
        return true;
    }

    // Where the header's sync button is in the panel window: the header is
    // the top row of the history menu view, which the panel insets and
    // pads; the sync button is the last but one item of the row, the menu
    // button the last. The row is as tall as its tallest item: the tab bar
    // (the title's 16-point line and the 28-pixel buttons are lower).
    static QPoint syncButtonCentre(int panelWidth) {
        const int top = PanelContentView::sideInset + int(HistoryMenuStyle::outerPadding);
        const int rowHeight =
            std::max({GroupTabBarView::barHeight, HeaderSyncButton::side, HeaderMenuButton::side,
                      int(HistoryMenuStyle::iconContainerSize)});
        const int right = panelWidth - PanelContentView::sideInset -
                          int(HistoryMenuStyle::outerPadding) - HeaderMenuButton::side -
                          HistoryPopoverHeaderView::spacing;
        return {right - HeaderSyncButton::side / 2, top + rowHeight / 2};
    }
    bool clickSyncButton() const {
        const QStringList panels = windows(kPanelTitle);
        if (panels.isEmpty()) return false;
        const QSize size = windowSize(panels.front());
        if (size.isEmpty()) return false;
        const QPoint at = syncButtonCentre(size.width());
        bool clicked = false;
        xdotool({"mousemove", "--window", panels.front(), QString::number(at.x()),
                 QString::number(at.y()), "click", "1"},
                &clicked);
        return clicked;
    }
    // A window's size, as the server reports it.
    QSize windowSize(const QString& window) const { return windowRect(window, m_display).size(); }

    QString run(const QString& program, const QStringList& arguments, bool* ok = nullptr,
                const QByteArray& input = {}) const {
        return runCommand("env", QStringList{"DISPLAY=" + m_display, program} + arguments, ok,
                          input);
    }
    QString xdotool(const QStringList& arguments, bool* ok = nullptr) const {
        return run("xdotool", arguments, ok);
    }
    QStringList windows(const QString& pattern) const {
        const QString out = xdotool({"search", "--onlyvisible", "--name", pattern});
        return out.isEmpty() ? QStringList() : out.split('\n');
    }
    bool windowShows(const QString& pattern, bool shown, int timeoutMs = 15000) const {
        return QTest::qWaitFor([&] { return windows(pattern).isEmpty() != shown; }, timeoutMs);
    }
    // Copies as another program on this device does; xclip stays the owner.
    bool copy(const QByteArray& bytes, const QString& type = {}) const {
        bool ok = false;
        QStringList arguments{"-selection", "clipboard", "-i"};
        if (!type.isEmpty()) arguments << "-t" << type;
        run("xclip", arguments, &ok, bytes);
        return ok;
    }
    // The PNG bytes on this device's clipboard (through Base64: the output
    // of a command is read as text).
    QByteArray clipboardImage() const {
        return QByteArray::fromBase64(
            run("sh", {"-c", "xclip -selection clipboard -o -t image/png | base64 -w0"})
                .toLatin1());
    }

    void signIn(const QString& password) {
        ASSERT_TRUE(windowShows(kSignInTitle, true)) << log().toStdString();
        xdotool({"windowactivate", "--sync", windows(kSignInTitle).front()});
        bool typed = false;
        xdotool({"type", "--delay", "20", kEmail}, &typed);
        ASSERT_TRUE(typed);
        xdotool({"key", "Tab"});
        xdotool({"type", "--delay", "20", "--", password});
        xdotool({"key", "Return"});
        ASSERT_GE(waitForLog("WorkspaceState: marked READY"), 0) << log().toStdString();
        ASSERT_GE(waitForLog("SyncService.runSyncCycle: success"), 0) << log().toStdString();
        ASSERT_TRUE(windowShows(kSignInTitle, false));
        closePanel();
    }
    void openPanel() {
        if (windows(kPanelTitle).isEmpty()) xdotool({"key", "ctrl+shift+v"});
        ASSERT_TRUE(windowShows(kPanelTitle, true)) << log().toStdString();
        // The cards are read after the panel shows: it has slid in and shows
        // them.
        const QString panel = windows(kPanelTitle).front();
        waitForSheetInPlace(panel, m_display);
        const QRect place = windowRect(panel, m_display);
        waitForScreen([&](const QImage& shot) { return !cardsOnScreen(shot, place).isEmpty(); },
                      10000, m_display);
    }
    void closePanel() {
        if (windowShows(kPanelTitle, true, 3000)) {
            xdotool({"key", "Escape"});
            ASSERT_TRUE(windowShows(kPanelTitle, false));
        }
    }

    // Moves the selection from the first card to the card of `id`: the
    // newest card comes first, and ids grow with time.
    void select(const QString& id) const {
        const QStringList live = liveIds();
        const int position = int(live.size()) - 1 - int(live.indexOf(id));
        // The panel takes each key in the order typed.
        for (int i = 0; i < position; ++i) xdotool({"key", "Right"});
    }

    // Rows of the program's file: id, then the other columns, for each live
    // (or deleted) item, by id.
    struct Row {
        QString id;
        QString contentType;
        qint64 lastModifiedAt = 0;
        bool deleted = false;
        bool dirty = false;
    };
    QList<Row> rows() const {
        QList<Row> result;
        sqlite3* db = nullptr;
        const QByteArray path = QFile::encodeName(m_home.filePath("data/Corvantile/corvantile.db"));
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            // The program may be writing or checkpointing just then.
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* statement = nullptr;
            const char* sql =
                "SELECT id, content_type, last_modified_at, is_deleted, dirty FROM clipboard_items "
                "WHERE user_id != 'local' ORDER BY id";
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    Row row;
                    row.id = QString::fromUtf8(
                        reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
                    row.contentType = QString::fromUtf8(
                        reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
                    row.lastModifiedAt = sqlite3_column_int64(statement, 2);
                    row.deleted = sqlite3_column_int(statement, 3) != 0;
                    row.dirty = sqlite3_column_int(statement, 4) != 0;
                    result.append(row);
                }
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return result;
    }
    // "id type modified" of every live row, for failure messages.
    std::string describe() const {
        QStringList lines;
        for (const Row& row : rows())
            if (!row.deleted)
                lines << QStringLiteral("%1 %2 %3")
                             .arg(row.id, row.contentType)
                             .arg(row.lastModifiedAt);
        return lines.join('\n').toStdString();
    }
    QStringList liveIds() const {
        QStringList ids;
        for (const Row& row : rows())
            if (!row.deleted) ids.append(row.id);
        return ids;
    }
    std::optional<Row> row(const QString& id) const {
        for (const Row& row : rows())
            if (row.id == id) return row;
        return std::nullopt;
    }

    // The value of setting `key` in the program's file: the signed-in
    // account's row, or with `local` the device's own preference row; empty
    // when the row is missing.
    QString setting(const QString& key, bool local = false) const {
        QString value;
        sqlite3* db = nullptr;
        const QByteArray path = QFile::encodeName(m_home.filePath("data/Corvantile/corvantile.db"));
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            // The program may be writing or checkpointing just then.
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* statement = nullptr;
            const char* sql =
                local ? "SELECT value FROM app_settings WHERE user_id = 'local' AND key = ?"
                      : "SELECT value FROM app_settings WHERE user_id != 'local' AND "
                        "user_id != '' AND key = ?";
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
                const QByteArray name = key.toUtf8();
                sqlite3_bind_text(statement, 1, name.constData(), int(name.size()),
                                  SQLITE_TRANSIENT);
                if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
                    value = QString::fromUtf8(
                        reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return value;
    }

    // Every visible window of the program, by X id.
    QStringList programWindows() const {
        return windowsOfProcess(m_program->processId(), m_display);
    }

    // Opens the settings window as a person does: the panel, its header's
    // menu button (the last item of the header row), the menu's "设置" row.
    // The menu is a popup of its own: three rows of one height with a
    // one-pixel divider between each two, inside a shadow margin.
    bool openSettings() {
        if (windows(kPanelTitle).isEmpty()) {
            xdotool({"key", "ctrl+shift+v"});
            if (!windowShows(kPanelTitle, true)) return false;
        }
        const QString panel = windows(kPanelTitle).front();
        // The click lands where the button is once the panel has slid in.
        if (!waitForSheetInPlace(panel, m_display)) return false;
        const QStringList before = programWindows();
        const QPoint sync = syncButtonCentre(windowSize(panel).width());
        const int menuX = sync.x() + HeaderSyncButton::side / 2 +
                          HistoryPopoverHeaderView::spacing + HeaderMenuButton::side / 2;
        xdotool({"mousemove", "--window", panel, QString::number(menuX), QString::number(sync.y()),
                 "click", "1"});
        QString popup;
        if (!QTest::qWaitFor(
                [&] {
                    for (const QString& window : programWindows())
                        if (!before.contains(window) && window != panel) popup = window;
                    return !popup.isEmpty();
                },
                5000))
            return false;
        QRect menu;
        if (!QTest::qWaitFor(
                [&] {
                    menu = windowRect(popup, m_display);
                    return !menu.isEmpty();
                },
                5000))
            return false;
        constexpr int shadow = 10;
        const int rowHeight = (menu.height() - 2 * shadow - 2) / 3;
        xdotool({"mousemove", QString::number(menu.x() + menu.width() / 2),
                 QString::number(menu.y() + shadow + rowHeight + 1 + rowHeight / 2), "click", "1"});
        return windowShows(kSettingsTitle, true);
    }

    // Opens the settings window and presses the history limit's "+" from
    // the keyboard.
    void stepHistoryLimitUp() {
        ASSERT_TRUE(openSettings()) << log().toStdString();
        const QString window = windows(kSettingsTitle).front();
        xdotool({"windowactivate", "--sync", window});
        waitForInputFocus(window, m_display);
        for (int i = 0; i < kTabsToLimitUp; ++i) xdotool({"key", "Tab"});
        xdotool({"key", "space"});
    }
    // Closes the settings window as its window frame does.
    void closeSettings() {
        const QStringList shown = windows(kSettingsTitle);
        ASSERT_FALSE(shown.isEmpty());
        xdotool({"windowactivate", "--sync", shown.front()});
        xdotool({"key", "alt+F4"});
        ASSERT_TRUE(windowShows(kSettingsTitle, false)) << log().toStdString();
    }

    RunningProgram& program() { return *m_program; }

private:
    QString m_name;
    QString m_display;
    QTemporaryDir m_home;
    PrivateDBus m_bus;
    QProcessEnvironment m_environment;
    std::unique_ptr<RunningProgram> m_program;
    int m_logFrom = 0;
};

class TwoDevicesX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!X11HotKeyGrabber::isX11()) GTEST_SKIP() << "needs an X server";
        for (const char* tool : {"Xvfb", "openbox", "gnome-keyring-daemon", "dbus-daemon", "xclip"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(state.isValid());
        password = server.addAccount(kEmail);
        ASSERT_FALSE(password.isEmpty());
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(secondDisplay.start());
        b = std::make_unique<Device>("B", secondDisplay.name());
        ASSERT_TRUE(a->prepare(server.origin(), state.filePath("server/ca.pem")));
        ASSERT_TRUE(b->prepare(server.origin(), state.filePath("server/ca.pem")));
    }

    void TearDown() override {
        for (Device* device : {a.get(), b.get()})
            if (device) device->quit();
        server.stop();
    }

    // The server's items as a device of the account pulls them, by id.
    QMap<QString, QJsonObject> serverItems() {
        DevServerClient client(QSslCertificate::fromData(server.authorityPem()));
        if (checker.accessToken.isEmpty())
            checker = client.signIn(server.origin(), kEmail, password, "CHECKING-DEVICE");
        QMap<QString, QJsonObject> items;
        qint64 since = 0;
        for (int page = 0; page < 20; ++page) {
            const DevServerClient::Answer answer = client.send(
                server.origin(), checker, "GET",
                QStringLiteral("/api/v1/sync/pull?resource=items&since=%1&limit=500").arg(since));
            for (const QJsonValue& value : answer.data().value("items").toArray())
                items.insert(value.toObject().value("item_id").toString(), value.toObject());
            since = answer.data().value("next_cursor").toInteger();
            if (!answer.data().value("has_more").toBool()) break;
        }
        return items;
    }
    // The account's value of setting `key` on the server; empty when absent.
    QString serverSetting(const QString& key) {
        DevServerClient client(QSslCertificate::fromData(server.authorityPem()));
        if (checker.accessToken.isEmpty())
            checker = client.signIn(server.origin(), kEmail, password, "CHECKING-DEVICE");
        const DevServerClient::Answer answer =
            client.send(server.origin(), checker, "GET",
                        QStringLiteral("/api/v1/sync/pull?resource=settings&since=0&limit=500"));
        for (const QJsonValue& value : answer.data().value("settings").toArray())
            if (value.toObject().value("key").toString() == key)
                return value.toObject().value("value").toString();
        return {};
    }
    // Another device of the account changes setting `key` on the server.
    bool pushSettingFromAnotherDevice(const QString& key, const QString& value) {
        DevServerClient client(QSslCertificate::fromData(server.authorityPem()));
        if (checker.accessToken.isEmpty())
            checker = client.signIn(server.origin(), kEmail, password, "CHECKING-DEVICE");
        const QJsonObject change{{"client_op_id", "CHECKING-DEVICE:" + key + ":0"},
                                 {"key", key},
                                 {"value", value},
                                 {"last_modified_device_id", "CHECKING-DEVICE"},
                                 {"last_modified_at", QDateTime::currentMSecsSinceEpoch()},
                                 {"is_deleted", false}};
        const QJsonObject request{{"resource", "settings"}, {"changes", QJsonArray{change}}};
        const DevServerClient::Answer answer =
            client.send(server.origin(), checker, "POST", "/api/v1/sync/push?resource=settings",
                        QJsonDocument(request).toJson(QJsonDocument::Compact),
                        {{"Content-Type", "application/json"}});
        return answer.status == 200 && serverSetting(key) == value;
    }
    QByteArray serverBlob(const QString& itemId) {
        DevServerClient client(QSslCertificate::fromData(server.authorityPem()));
        return client.send(server.origin(), checker, "GET", "/api/v1/sync/blob/" + itemId).body;
    }

    QTemporaryDir state;
    DevServerProcess server{state.filePath("server")};
    QString password;
    SecondDisplay secondDisplay;
    std::unique_ptr<Device> a = std::make_unique<Device>("A", qEnvironmentVariable("DISPLAY"));
    std::unique_ptr<Device> b;
    DevServerClient::Session checker;
};

TEST_F(TwoDevicesX11Test, CopiesEditsAndDeletionsReachTheOtherDeviceThroughTheServer) {
    ASSERT_TRUE(a->start());
    ASSERT_NO_FATAL_FAILURE(a->signIn(password));
    ASSERT_TRUE(b->start());
    ASSERT_NO_FATAL_FAILURE(b->signIn(password));

    // A copies two texts and an image.
    const QByteArray png = samplePng();
    QElapsedTimer sinceCopy;
    sinceCopy.start();
    ASSERT_TRUE(a->copy(kFirst.toUtf8()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->liveIds().size() == 1; }, 15000));
    ASSERT_TRUE(a->copy(kSecond.toUtf8()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->liveIds().size() == 2; }, 15000));
    ASSERT_TRUE(a->copy(png, "image/png"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->liveIds().size() == 3; }, 15000))
        << a->log().toStdString();
    const QStringList copied = a->liveIds();

    // A's refresh sends them; B's refresh brings them.
    ASSERT_TRUE(a->refresh()) << a->log().toStdString();
    ASSERT_TRUE(b->refresh()) << b->log().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return b->liveIds() == copied; }, 15000))
        << b->liveIds().join(',').toStdString() << "\n"
        << b->log().toStdString();
    std::printf("[ timing ] from A's copy to B holding it after B's refresh: %lld ms\n",
                static_cast<long long>(sinceCopy.elapsed()));
    ASSERT_NO_FATAL_FAILURE(a->closePanel());
    ASSERT_NO_FATAL_FAILURE(b->closePanel());

    // The texts went up as they were copied; the image with its full bytes.
    QMap<QString, QJsonObject> onServer = serverItems();
    ASSERT_EQ(onServer.keys(), copied);
    QString firstId, secondId, imageId;
    for (const QJsonObject& item : onServer) {
        const QString id = item.value("item_id").toString();
        if (item.value("content_type").toString() == "image") imageId = id;
        if (item.value("text_content").toString() == kFirst) firstId = id;
        if (item.value("text_content").toString() == kSecond) secondId = id;
    }
    ASSERT_FALSE(imageId.isEmpty());
    ASSERT_FALSE(firstId.isEmpty());
    ASSERT_FALSE(secondId.isEmpty());
    const QByteArray uploaded = serverBlob(imageId);
    EXPECT_FALSE(uploaded.isEmpty());

    // On B the image is the newest card: pasting it opens its full bytes,
    // which B fetches from the server, and puts them on B's clipboard.
    ASSERT_NO_FATAL_FAILURE(b->openPanel());
    b->xdotool({"key", "Return"});
    ASSERT_TRUE(b->windowShows(kPanelTitle, false));
    QByteArray pasted;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            pasted = b->clipboardImage();
            return !QImage::fromData(pasted).isNull();
        },
        15000))
        << b->log().toStdString();
    EXPECT_EQ(pasted, uploaded) << "B's pasted image differs from the server's";
    EXPECT_EQ(QImage::fromData(pasted).convertToFormat(QImage::Format_ARGB32),
              QImage::fromData(png).convertToFormat(QImage::Format_ARGB32));

    // B deletes the second text: selected, Backspace (and Return, should a
    // confirmation ask).
    ASSERT_NO_FATAL_FAILURE(b->openPanel());
    b->select(secondId);
    b->xdotool({"key", "BackSpace"});
    if (!QTest::qWaitFor([&] { return !b->liveIds().contains(secondId); }, 3000))
        b->xdotool({"key", "Return"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b->liveIds().contains(secondId); }, 10000))
        << b->log().toStdString();
    ASSERT_NO_FATAL_FAILURE(b->closePanel());

    // B edits the first text: the selected card's menu (Ctrl+Alt), its
    // "编辑" entry (second from the end), new words, "确认".
    ASSERT_NO_FATAL_FAILURE(b->openPanel());
    b->select(firstId);
    ASSERT_TRUE(b->row(firstId));
    const qint64 modifiedBeforeEdit = b->row(firstId)->lastModifiedAt;
    const QStringList beforeMenu = b->programWindows();
    b->xdotool({"keydown", "ctrl+alt"});
    // The menu opens while the chord is held.
    waitForNewWindow(b->program().processId(), beforeMenu, secondDisplay.name());
    b->xdotool({"keyup", "ctrl+alt"});
    const int beforeEditor = int(b->program().logLines().size());
    b->xdotool({"key", "Up", "Up", "Return"});
    ASSERT_TRUE(b->windowShows(kEditorTitle, true)) << b->log().toStdString();
    // The keys go where the editor put the focus: its window has the
    // display's, and the title field took the window's a moment after it
    // showed. From the title, Tab reaches the text.
    ASSERT_TRUE(waitForInputFocus(b->windows(kEditorTitle).front(), secondDisplay.name()));
    ASSERT_GE(
        b->program().waitForLog(TextEditorPanelView::titleFocusedLogLine, 10000, beforeEditor), 0)
        << b->log().toStdString();
    b->xdotool({"key", "Tab", "ctrl+a"});
    b->xdotool({"type", "--delay", "20", kEdited});
    const QString editor = b->windows(kEditorTitle).front();
    const QSize editorSize = b->windowSize(editor);
    const int width = editorSize.width(), height = editorSize.height();
    ASSERT_GT(width, 0);
    // The confirm button: 70 × 30, 20 from the right edge, 12 from the bottom.
    b->xdotool({"mousemove", "--window", editor, QString::number(width - 55),
                QString::number(height - 27), "click", "1"});
    ASSERT_TRUE(b->windowShows(kEditorTitle, false)) << b->log().toStdString();
    // The edit is stored once the row's change time moves; it may already
    // have gone up with a sync the change itself started.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto edited = b->row(firstId);
            return edited && edited->lastModifiedAt > modifiedBeforeEdit;
        },
        10000))
        << b->log().toStdString();

    // B's refresh sends both; A's refresh brings both.
    ASSERT_TRUE(b->refresh()) << b->log().toStdString();
    ASSERT_TRUE(a->refresh()) << a->log().toStdString();
    ASSERT_NO_FATAL_FAILURE(b->closePanel());
    ASSERT_NO_FATAL_FAILURE(a->closePanel());
    onServer = serverItems();
    EXPECT_EQ(onServer.value(firstId).value("text_content").toString(), kEdited);
    EXPECT_TRUE(onServer.value(secondId).value("is_deleted").toBool());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a->liveIds().contains(secondId); }, 15000));
    const std::optional<Device::Row> editedOnA = a->row(firstId);
    ASSERT_TRUE(editedOnA.has_value());
    EXPECT_EQ(editedOnA->lastModifiedAt,
              onServer.value(firstId).value("last_modified_at").toInteger());
    QStringList expected{firstId, imageId};
    expected.sort();
    EXPECT_EQ(a->liveIds().join(' ').toStdString(), expected.join(' ').toStdString())
        << a->describe() << "\n"
        << a->log().toStdString();
    EXPECT_EQ(b->liveIds().join(' ').toStdString(), expected.join(' ').toStdString())
        << b->describe() << "\n"
        << b->log().toStdString();

    // A shows the edited words: pasting the first card puts them on A's
    // clipboard.
    ASSERT_NO_FATAL_FAILURE(a->openPanel());
    a->select(firstId);
    a->xdotool({"key", "Return"});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return a->run("xclip", {"-selection", "clipboard", "-o"}) == kEdited;
        },
        10000));
}

// A copied text larger than the server takes in one request (the local
// server refuses a JSON body over 8 MiB) stays on the device that copied it:
// its push is set aside, the cycle goes on, and what A copies after it still
// reaches B, with both programs left running.
TEST_F(TwoDevicesX11Test, ATextTooLargeForTheServerStaysOnAAndTheNextCopyStillReachesB) {
    ASSERT_TRUE(a->start());
    ASSERT_NO_FATAL_FAILURE(a->signIn(password));
    ASSERT_TRUE(b->start());
    ASSERT_NO_FATAL_FAILURE(b->signIn(password));

    ASSERT_TRUE(a->copy(QByteArray(9 * 1024 * 1024, 'L')));
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->liveIds().size() == 1; }, 30000))
        << a->log().toStdString();
    const QString largeId = a->liveIds().front();
    ASSERT_TRUE(a->copy("small, copied after the large one"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->liveIds().size() == 2; }, 15000))
        << a->log().toStdString();
    QStringList both = a->liveIds();
    const QString smallId = both.at(both.indexOf(largeId) == 0 ? 1 : 0);

    // A's refresh ends in success: the large text is set aside, clean, and
    // the small one goes up.
    ASSERT_TRUE(a->refresh()) << a->log().toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto large = a->row(largeId);
            const auto small = a->row(smallId);
            return large && !large->dirty && small && !small->dirty;
        },
        20000))
        << a->describe() << "\n"
        << a->log().toStdString();
    EXPECT_TRUE(a->log().contains("ItemSyncCoordinator item set-aside id=" + largeId))
        << a->log().toStdString();
    EXPECT_EQ(serverItems().keys(), QStringList{smallId});

    // B, running all along, brings the small one with its next refresh.
    ASSERT_TRUE(b->refresh()) << b->log().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return b->liveIds() == QStringList{smallId}; }, 15000))
        << b->liveIds().join(',').toStdString() << "\n"
        << b->log().toStdString();
    ASSERT_NO_FATAL_FAILURE(b->closePanel());

    // A still holds both, and a later cycle leaves it so.
    ASSERT_TRUE(a->refresh()) << a->log().toStdString();
    ASSERT_NO_FATAL_FAILURE(a->closePanel());
    both.sort();
    EXPECT_EQ(a->liveIds(), both) << a->describe();
    const std::optional<Device::Row> large = a->row(largeId);
    ASSERT_TRUE(large.has_value());
    EXPECT_FALSE(large->dirty);
}

// The account's setting rows travel between the devices with no refresh
// by hand: the sync scheduler's own triggers run the cycles. The settings
// window's controls write the device's own preferences (user "local"),
// which stay on the device; the account's rows are what a cycle pushes and
// pulls. So a change in A's window stays on A, and an account row changed
// on the server by another device reaches B when another application
// becomes active on B's display, and A after A's copy and its debounce.
TEST_F(TwoDevicesX11Test, AccountSettingsReachEachDeviceThroughTheSchedulersOwnTriggers) {
    const QString key = QStringLiteral("max_temp_items");
    ASSERT_TRUE(a->start());
    ASSERT_NO_FATAL_FAILURE(a->signIn(password));
    ASSERT_TRUE(b->start());
    ASSERT_NO_FATAL_FAILURE(b->signIn(password));

    // A raises its history limit by one step ("临时分组上限", its "+"): the
    // device's preference changes at once.
    ASSERT_NO_FATAL_FAILURE(a->stepHistoryLimitUp());
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->setting(key, true) == "60"; }, 5000))
        << a->setting(key, true).toStdString() << "\n"
        << a->log().toStdString();
    ASSERT_NO_FATAL_FAILURE(a->closeSettings());

    // A's copy runs a cycle after its debounce; the device's preference is
    // not among what it sends.
    const int cycles = int(a->program().logLines().count("SyncService.runSyncCycle: success"));
    ASSERT_TRUE(a->copy("after the limit changed on A"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return a->program().logLines().count("SyncService.runSyncCycle: success") > cycles; },
        20000))
        << a->log().toStdString();
    EXPECT_EQ(serverSetting(key), QString());

    // Another device of the account changes the account's row.
    ASSERT_TRUE(pushSettingFromAnotherDevice(key, "120"));

    // B brings it when another application becomes active on B's display.
    QProcess other;
    QProcessEnvironment otherEnvironment = QProcessEnvironment::systemEnvironment();
    otherEnvironment.insert("DISPLAY", secondDisplay.name());
    other.setProcessEnvironment(otherEnvironment);
    other.start(QStringLiteral("xmessage"), {"-name", "otherapp", "another application"});
    ASSERT_TRUE(other.waitForStarted(5000));
    QString otherWindow;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            otherWindow = b->xdotool({"search", "--onlyvisible", "--classname", "^otherapp$"})
                              .section('\n', 0, 0);
            return !otherWindow.isEmpty();
        },
        10000));
    // The window manager activates a new window as it maps it; this makes sure.
    b->xdotool({"windowactivate", "--sync", otherWindow});
    EXPECT_TRUE(QTest::qWaitFor([&] { return b->setting(key) == "120"; }, 20000))
        << b->setting(key).toStdString() << "\n"
        << b->log().toStdString();
    other.kill();
    other.waitForFinished(3000);

    // A brings it after its next copy; its own preference stays as set.
    ASSERT_TRUE(a->copy("before A brings the account's limit"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return a->setting(key) == "120"; }, 20000))
        << a->setting(key).toStdString() << "\n"
        << a->log().toStdString();
    EXPECT_EQ(a->setting(key, true), "60");
}

// A device killed (SIGKILL) while the server holds its sync at three points,
// then started again on the same folders: the server is the fake account
// server on a thread of the test, whose switches make it stall.
class KilledDeviceX11Test : public ::testing::Test {
protected:
    using Answer = FakeServer::Answer;

    void SetUp() override {
        if (!X11HotKeyGrabber::isX11()) GTEST_SKIP() << "needs an X server";
        for (const char* tool : {"gnome-keyring-daemon", "dbus-daemon", "xclip"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(folder.isValid());
        server.withServer([&](FakeServer& fake) {
            userId = fake.contract().addAccount(kEmail, kPassword);
            origin = fake.origin();
            QFile ca(folder.filePath("ca.pem"));
            ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
            for (const QSslCertificate& certificate : fake.caCertificates())
                ca.write(certificate.toPem());
        });
        ASSERT_TRUE(device.prepare(origin, folder.filePath("ca.pem")));
    }
    void TearDown() override { device.quit(); }

    // Rows copied on another device, already on the server.
    void putOnServer(int count, const QString& prefix) {
        server.withServer([&](FakeServer& fake) {
            for (int i = 0; i < count; ++i)
                fake.contract().store().putRow(
                    userId, "items",
                    QJsonObject{{"item_id", QStringLiteral("%1-%2").arg(prefix).arg(i)},
                                {"group_id", "g"},
                                {"content_type", "text"},
                                {"text_content", QStringLiteral("%1 %2").arg(prefix).arg(i)},
                                {"visibility_type", 0},
                                {"sort_order", i},
                                {"last_modified_device_id", "OTHER-DEVICE"},
                                {"last_modified_at", qint64(1'700'000'000'000) + i},
                                {"is_deleted", false}});
        });
    }
    QMap<QString, QJsonObject> serverRows() {
        QMap<QString, QJsonObject> rows;
        server.withServer(
            [&](FakeServer& fake) { rows = fake.contract().store().rows(userId, "items"); });
        return rows;
    }
    int requestCount(const QString& route) {
        int count = 0;
        server.withServer([&](FakeServer& fake) { count = int(fake.requests(route).size()); });
        return count;
    }
    // Waits until the server received `count` requests of `route`.
    bool waitForRequests(const QString& route, int count) {
        return QTest::qWaitFor([&] { return requestCount(route) >= count; }, 20000);
    }
    void killDevice() {
        ::kill(pid_t(device.program().processId()), SIGKILL);
        ASSERT_TRUE(device.program().waitForExit(10000));
        server.withServer([](FakeServer& fake) {
            fake.clearAnswers();
            fake.releaseHeld();
        });
    }

    // The device started again syncs, and then holds what the server holds:
    // every live row, none dirty; each copied text once on the server.
    void expectConvergedAfterRestart(const QStringList& copiedTexts) {
        ASSERT_TRUE(device.start());
        ASSERT_GE(device.waitForLog("SyncService.runSyncCycle: success"), 0)
            << device.log().toStdString();
        const QMap<QString, QJsonObject> onServer = serverRows();
        QStringList liveOnServer;
        for (const QJsonObject& row : onServer)
            if (!row.value("is_deleted").toBool())
                liveOnServer.append(row.value("item_id").toString());
        liveOnServer.sort();
        EXPECT_EQ(device.liveIds(), liveOnServer);
        for (const Device::Row& row : device.rows())
            EXPECT_FALSE(row.dirty) << row.id.toStdString();
        for (const QString& text : copiedTexts) {
            int copies = 0;
            for (const QJsonObject& row : onServer)
                copies += row.value("text_content").toString() == text ? 1 : 0;
            EXPECT_EQ(copies, 1) << text.toStdString();
        }
    }

    static inline const QString kPassword = QStringLiteral("kill-password-42");
    QTemporaryDir folder;
    FakeServerThread server;
    QString userId;
    QUrl origin;
    Device device{"K", qEnvironmentVariable("DISPLAY")};
};

TEST_F(KilledDeviceX11Test, AKillDuringAStalledPushOrPullLosesAndDoublesNothing) {
    putOnServer(10, "other");
    ASSERT_TRUE(device.start());
    ASSERT_NO_FATAL_FAILURE(device.signIn(kPassword));
    QStringList copied;
    const auto copyText = [&](const QString& text) {
        const qsizetype before = device.liveIds().size();
        ASSERT_TRUE(device.copy(text.toUtf8()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return device.liveIds().size() == before + 1; }, 15000));
        copied.append(text);
    };

    // (a) The item push stalls before the server applied it.
    copyText(QStringLiteral("killed before applied"));
    server.withServer([](FakeServer& fake) {
        fake.setAnswer("sync/push?resource=items", Answer::neverAnswer());
    });
    int pushes = requestCount("sync/push");
    ASSERT_TRUE(device.quit());
    ASSERT_TRUE(device.start());
    ASSERT_TRUE(waitForRequests("sync/push", pushes + 1)) << device.log().toStdString();
    killDevice();
    EXPECT_EQ(serverRows().size(), 10);
    expectConvergedAfterRestart(copied);

    // (b) The server applied the push; its answer is held until the kill.
    copyText(QStringLiteral("killed after applied"));
    server.withServer([](FakeServer& fake) {
        fake.setAnswer("sync/push?resource=items", Answer::contractAnswer().held());
    });
    ASSERT_TRUE(device.quit());
    ASSERT_TRUE(device.start());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            int held = 0;
            server.withServer([&](FakeServer& fake) { held = fake.heldCount(); });
            return held == 1;
        },
        20000))
        << device.log().toStdString();
    killDevice();
    EXPECT_EQ(serverRows().size(), 12);
    expectConvergedAfterRestart(copied);

    // (c) Two pages wait on the server; the second stalls.
    putOnServer(700, "later");
    server.withServer([](FakeServer& fake) {
        fake.enqueue("sync/pull?resource=items", Answer::contractAnswer());
        fake.enqueue("sync/pull?resource=items", Answer::neverAnswer());
    });
    const int pulls = requestCount("sync/pull");
    ASSERT_TRUE(device.quit());
    ASSERT_TRUE(device.start());
    ASSERT_TRUE(waitForRequests("sync/pull", pulls + 2)) << device.log().toStdString();
    // The first page was stored before the second was asked for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.liveIds().size() >= 12 + 500; }, 10000));
    killDevice();
    expectConvergedAfterRestart(copied);
    EXPECT_EQ(device.liveIds().size(), 712);
}

}  // namespace
}  // namespace corvantile::test
