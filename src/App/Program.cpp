#include "App/Program.h"

#include "Account/AccountState/AccountStateCoordinator.h"
#include "Account/Network/APIClient.h"
#include "App/AppDelegate.h"
#include "App/StandardEnvironment.h"
#include "App/StoreOpenFailure.h"
#include "App/TerminationSignals.h"
#include "AppModel/CorvantileAppModel.h"
#include "Models/DeviceInfo.h"
#include "Platform/Pasteboard.h"
#include "Platform/Relaunch.h"
#include "Platform/SingleInstance.h"
#include "Platform/SystemLog.h"
#include "Platform/UserDefaults.h"
#include "Security/EncryptionKeyStore.h"
#include "Services/FullImageCache.h"
#include "Services/PasteboardService.h"
#include "Services/ThumbnailImageCache.h"
#include "Stores/SQLitePersistence.h"
#include "Views/Panel/FileDialogFolderChooser.h"
#include "Views/Panel/MessageBoxAlertPresenter.h"
#include "Views/Style/FusionAppearance.h"

#include <QApplication>
#include <QEvent>

#include <cstdlib>

namespace corvantile {

namespace {

// How long a relaunched process waits for the process that started it to end.
constexpr int relaunchWaitMs = 10'000;

// Each round of deliverCallsPostedToTheApplication() runs what the round
// before posted; a call that posts itself again forever ends after this many.
constexpr int maxDeliveryRounds = 64;

// Notes whether a round delivered any call to the application.
class DeliveredCalls final : public QObject {
public:
    bool any = false;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall)
            any = true;
        return false;
    }
};

}  // namespace

void deliverCallsPostedToTheApplication() {
    QCoreApplication* const application = QCoreApplication::instance();
    if (!application) return;
    DeliveredCalls delivered;
    application->installEventFilter(&delivered);
    for (int round = 0; round < maxDeliveryRounds; ++round) {
        delivered.any = false;
        // Qt runs only the calls posted before this one starts.
        QCoreApplication::sendPostedEvents(application, QEvent::MetaCall);
        if (!delivered.any) break;
    }
    application->removeEventFilter(&delivered);
}

bool stopWorkBeforeQuit(CorvantileAppModel& model, int waitMs) {
    if (model.stopImport(waitMs)) return true;
    SystemLog::log(QStringLiteral("Corvantile: import still running at quit — ending at once"));
    return false;
}

std::unique_ptr<CorvantileAppModel> makeProgramModel(
    std::shared_ptr<AppearanceApplying> appearance) {
    CorvantileAppModel::Environment environment;
    environment.pasteboard = Pasteboard::createSystem();
    environment.appearance = std::move(appearance);
    environment.folderChooser = std::make_shared<FileDialogFolderChooser>();
    environment.alertPresenter = std::make_shared<MessageBoxAlertPresenter>();
    // An image pulled from another device opens with its full bytes, fetched
    // from the account server the first time it is asked for.
    environment.makeBlobDownloadManager = standardBlobDownloadManagerFactory(
        []() -> APIClient& { return APIClient::shared(); }, EncryptionKeyStore::shared());
    auto pasteboardService = std::make_shared<PasteboardService>(
        environment.pasteboard, EncryptionKeyStore::shared(), Clock::system());

    // A store that cannot be opened ends the program, once the user has
    // read why.
    std::shared_ptr<ClipboardPersisting> persistence;
    try {
        persistence = SQLitePersistence::live();
    } catch (const std::exception& error) {
        StoreOpenFailure::report(error, *environment.alertPresenter);
        return nullptr;
    }
    auto model =
        CorvantileAppModel::create(std::move(persistence), nullptr, std::move(pasteboardService),
                                   UserDefaults::standard(), std::nullopt, environment);
    if (!model) return nullptr;
    model->setAccountCoordinatorFactory(
        AccountStateCoordinator::factory(FullImageCache::shared(), ThumbnailImageCache::shared()));
    return model;
}

int runProgram() {
    // Two devices on one computer, against a local account server: each
    // names a machine id file of its own, so that each has its own device id.
    // Never outside the local development setup.
    const QString machineIdFile = qEnvironmentVariable("CORVANTILE_DEV_MACHINE_ID_FILE");
    if (!machineIdFile.isEmpty() && APIClient::allowsLocalDevelopmentHTTP())
        DeviceInfo::setMachineIdPath(machineIdFile);

    SingleInstance instance;
    const bool relaunched = Relaunch::takeRelaunchMark();
    switch (instance.acquire(relaunched ? relaunchWaitMs : 0)) {
        case SingleInstance::Result::primary:
            break;
        case SingleInstance::Result::secondary:
            // The running program opens its workspace; this one is done.
            instance.requestShow();
            return 0;
        case SingleInstance::Result::unavailable:
            SystemLog::log(QStringLiteral("Corvantile: single-instance lock unavailable"));
            break;
    }

    int status = 0;
    {
        auto appearance = std::make_shared<FusionAppearance>();
        std::unique_ptr<CorvantileAppModel> model = makeProgramModel(appearance);
        if (!model) return 1;
        CorvantileAppModel::setShared(model.get());

        StandardServices services;
        AppDelegate delegate(*model, standardEnvironment(services));
        QObject::connect(&instance, &SingleInstance::showRequested, &delegate,
                         &AppDelegate::openWorkspace);

        TerminationSignals terminationSignals;
        QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, qApp,
                         &QCoreApplication::quit);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, &delegate,
                         &AppDelegate::applicationWillTerminate);

        delegate.applicationDidFinishLaunching();
        status = QApplication::exec();
        // Whatever ended the loop (the tray's "退出", SIGTERM, SIGINT), no
        // import thread may outlive what it reads and writes.
        if (!stopWorkBeforeQuit(*model)) std::_Exit(status);
        // What the loop's last turn posted runs while everything it may
        // reach still lives.
        deliverCallsPostedToTheApplication();
        CorvantileAppModel::setShared(nullptr);
    }
    // The objects just destroyed stopped their waits (the realtime
    // heartbeat, the update check), whose coroutines resume only through
    // calls posted to the application: run them, so that each ends and
    // frees its frame before the application goes.
    deliverCallsPostedToTheApplication();
    return status;
}

}  // namespace corvantile
