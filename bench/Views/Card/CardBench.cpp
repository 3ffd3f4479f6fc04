// Main-thread cost of the history card and its hover preview, printed as
// figures (median of repeated runs unless said otherwise):
//   - repaint of a text, an image and a hidden image card     goal <   1 ms
//   - first paint of a hidden image card (thumbnail cached)   goal <  15 ms
//   - building a card for a 10 MB text (once)                 goal < 100 ms
//   - showing a preview of 2 KB and of 5 MB of text           goals < 20 ms, < 250 ms
// A repaint draws the card without its kept picture (the strip's picture
// cache off), so every face element is painted each time.
//
// Run by hand: build/bench/CardBench (offscreen unless QT_QPA_PLATFORM says
// otherwise).
#include "support/BenchStore.h"

#include "AppModel/CorvantileAppModel.h"
#include "AppModel/LocalSettings.h"
#include "Models/UUIDv7Generator.h"
#include "Platform/Clock.h"
#include "Platform/LaunchAtLogin.h"
#include "Platform/UserDefaults.h"
#include "Services/FullImageCache.h"
#include "Services/ImageDecoding.h"
#include "Services/PasteboardServicing.h"
#include "Services/ThumbnailImageCache.h"
#include "Stores/SQLitePersistence.h"
#include "Views/Card/CardPreviewPopover.h"
#include "Views/Card/ClipboardHistoryCardView.h"
#include "Views/Card/PreviewScrollProxy.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace corvantile;

namespace {

// Side in pixels of every measured card: card() resizes each view to a square of this side, and
// main's render target has the same size, so a render covers the whole card and nothing more.
constexpr int kSide = 248;

// Pasteboard for the model: it reports no item and accepts every write without doing anything, so
// no clipboard content reaches the model while cards are measured.
class IdlePasteboardService final : public PasteboardServicing {
public:
    std::optional<ClipboardItem> makeClipboardItem() override { return std::nullopt; }
    bool write(const ClipboardItem&) override { return true; }
    void writePlainText(const ClipboardItem&) override {}
};

// Times each of the runs of work separately, sorts the times and returns the one at index size/2.
// For 200 runs that is index 100, the upper of the two middle values; for one run it is that run's
// time. Callers must pass at least one run, since the result indexes the sorted times.
double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The name is padded to 44 columns so the figures line up. "ok" needs the time to be strictly
// below the goal: 1.000 ms against a goal of 1 prints MISSED.
void report(const char* what, double ms, double goal) {
    std::printf("  %-44s %8.3f ms   goal < %g ms  %s\n", what, ms, goal,
                ms < goal ? "ok" : "MISSED");
}

// Returns PNG-encoded bytes of a two-colour gradient, built in memory, so imageCard can hand
// encoded picture bytes to generateThumbnail.
QByteArray photo(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(255, 120, 40));
    gradient.setColorAt(1, QColor(40, 90, 220));
    painter.fillRect(image.rect(), gradient);
    // Ends painting before save, so the whole gradient is in the image that gets encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Each call gets a fresh UUIDv7 id and the current time. The item is placed in the bench user's
// temporary group, which Bench's constructor ensures exists.
ClipboardItem textCard(const QString& text, VisibilityType visibility) {
    ClipboardItem item;
    item.id = UUIDv7Generator::generate();
    item.userId = bench::benchUser();
    item.groupId = ClipboardGroup::systemTemporaryId();
    item.textContent = text;
    item.visibilityType = visibility;
    item.createdAt = item.lastModifiedAt = QDateTime::currentMSecsSinceEpoch();
    return item;
}

// Builds on textCard for the shared fields and then replaces the id. Passing the same id as in
// main's warm-up lets the card find the thumbnail already decoded for it. The original size given
// is the photo's 1600 × 1000.
ClipboardItem imageCard(const QString& id, VisibilityType visibility) {
    ClipboardItem item = textCard(QString(), visibility);
    item.id = id;
    item.contentType = ContentType::image;
    item.textContent.reset();
    item.thumbnailData = ClipboardItem::generateThumbnail(photo(1600, 1000), 360);
    item.originalImageWidth = 1600;
    item.originalImageHeight = 1000;
    return item;
}

// Pumps the event loop until done returns true or 5000 ms have passed. With a predicate that is
// never true, it simply keeps handling events for the full 5 s.
void processUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents();
}

struct Bench {
    // Both image caches decode with ImageDecoding::decode. The two settings are written to the
    // store before the model is created from it, so the model finds them already set.
    explicit Bench(const QString& folder)
        : defaults(QDir(folder).filePath("defaults.ini")),
          thumbnails(&ImageDecoding::decode),
          fullImages(&ImageDecoding::decode) {
        QDir().mkpath(folder);
        auto store = std::make_shared<SQLitePersistence>(QDir(folder).filePath("corvantile.db"),
                                                         QDir(folder).filePath("local_blobs"));
        store->ensureSystemTemporaryGroup(bench::benchUser());
        store->setSetting("launch_at_login_initialized", "1", LocalSettings::userId);
        store->setSetting("user_defaults_migration_v1_done", "1", LocalSettings::userId);
        CorvantileAppModel::Environment env(Clock::system(), continuousClock);
        env.thumbnailImageCache = thumbnails;
        env.launchAtLogin = LaunchAtLogin(QStringLiteral("/opt/corvantile/bin/corvantile"));
        model =
            CorvantileAppModel::create(store, nullptr, std::make_shared<IdlePasteboardService>(),
                                       defaults, bench::benchUser(), env);
        // Handles events for 5 s, so work queued while the model is created runs before any figure
        // is taken.
        processUntil([] { return false; });
    }

    // Every card gets the bench's own full-image and thumbnail caches. A card built in a timed run
    // therefore finds what earlier cards left there.
    std::unique_ptr<ClipboardHistoryCardView> card(const ClipboardItem& item) {
        ClipboardHistoryCardView::Environment env{Clock::system(), nullptr, &fullImages,
                                                  &thumbnails};
        auto view = std::make_unique<ClipboardHistoryCardView>(*model, env);
        view->setInputs({item, 0, true, 1});
        view->resize(kSide, kSide);
        return view;
    }

    // Clears the target to transparent before each render, so every paint starts from empty
    // pixels.
    static void paint(QWidget& view, QImage& target) {
        target.fill(Qt::transparent);
        view.render(&target);
    }

    UserDefaults defaults;
    ManualClock continuousClock;
    ThumbnailImageCache thumbnails;
    FullImageCache fullImages;
    // Declared last, so it is destroyed first, while the caches, clock and defaults handed to it
    // still exist.
    std::unique_ptr<CorvantileAppModel> model;
};

}  // namespace

int main(int argc, char** argv) {
    // Must run before QApplication is constructed, because that is when the platform is chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::installTestKey();
    const QString root = QDir(bench::workDir().path()).filePath("cards");
    // Makes the application's config directory under XDG_CONFIG_HOME resolve inside the bench's
    // work folder.
    qputenv("XDG_CONFIG_HOME", QDir(root).filePath("config").toUtf8());
    Bench bench(root);
    QImage target(kSide, kSide, QImage::Format_ARGB32_Premultiplied);

    // Thumbnails decoded once, as the strip's pre-warming leaves them.
    const QString publicId = UUIDv7Generator::generate();
    // Each thumbnail is warmed through a public card. The hidden card measured later reuses the
    // hidden id's entry in the shared cache, and the loop waits up to 5 s for the cached image to
    // appear.
    const QString hiddenId = UUIDv7Generator::generate();
    for (const QString& id : {publicId, hiddenId}) {
        auto warm = bench.card(imageCard(id, VisibilityType::public_));
        processUntil([&] { return warm->cachedImage().has_value(); });
    }

    std::printf("Card (side %d px)\n", kSide);
    const QString words =
        QStringLiteral("剪贴板里的一段文字 with some English words in it. ").repeated(20);
    auto text = bench.card(textCard(words, VisibilityType::public_));
    auto image = bench.card(imageCard(publicId, VisibilityType::public_));
    auto hidden = bench.card(imageCard(hiddenId, VisibilityType::private_));
    // One untimed paint of each card, so work done only on the first paint stays out of the
    // repaint medians.
    for (auto* view : {text.get(), image.get(), hidden.get()}) Bench::paint(*view, target);
    report("repaint, text card", medianMs(200, [&] { Bench::paint(*text, target); }), 1);
    report("repaint, image card", medianMs(200, [&] { Bench::paint(*image, target); }), 1);
    report("repaint, hidden image card", medianMs(200, [&] { Bench::paint(*hidden, target); }), 1);

    // The item is made once: encoding its picture is not the card's work.
    const ClipboardItem hiddenItem = imageCard(hiddenId, VisibilityType::private_);
    report("first paint, hidden image card",
           medianMs(30,
                    [&] {
                        // A new card in each of the 30 runs, so every timed paint is that card's
                        // first.
                        auto fresh = bench.card(hiddenItem);
                        Bench::paint(*fresh, target);
                    }),
           15);

    // 10 * 1024 * 1024 / 44 gives 238,312 repetitions of the pattern.
    const QString tenMegabytes =
        QStringLiteral("0123456789abcdef 剪贴板 ").repeated(10 * 1024 * 1024 / 44);
    // One run only, so the printed "median" is that single time.
    report("building a card for a 10 MB text (once)",
           medianMs(1,
                    [&] {
                        auto big = bench.card(textCard(tenMegabytes, VisibilityType::public_));
                        Bench::paint(*big, target);
                    }),
           100);

    PreviewScrollProxy proxy;
    // The item is built outside the timed work. Each of the 5 runs builds a new popover on the
    // primary screen, shows it and renders it at its own size. The median of 5 is the
    // third-fastest run.
    const auto preview = [&](const QString& content) {
        const ClipboardItem item = textCard(content, VisibilityType::public_);
        return medianMs(5, [&] {
            CardPreviewPopover::Environment env{Clock::system(), bench.thumbnails,
                                                bench.fullImages};
            CardPreviewPopover popover(item, proxy, bench.model->store(), env,
                                       QGuiApplication::primaryScreen());
            popover.show();
            QImage frame(popover.size(), QImage::Format_ARGB32_Premultiplied);
            popover.render(&frame);
        });
    };
    const QString twoKilobytes = QStringLiteral("preview text, line after line\n").repeated(70);
    // 5 * 1024 * 1024 / 34 gives 154,202 repetitions of the pattern.
    const QString fiveMegabytes =
        QStringLiteral("preview text 预览文本 ").repeated(5 * 1024 * 1024 / 34);
    report("showing a preview of 2 KB of text", preview(twoKilobytes), 20);
    report("showing a preview of 5 MB of text", preview(fiveMegabytes), 250);
    return 0;
}
