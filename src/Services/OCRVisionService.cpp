#include "Services/OCRVisionService.h"

#include "Platform/BoundedImageReader.h"
#include "Platform/WorkerTask.h"
#include "Services/OCREngineError.h"
#include "Services/OCRError.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>

namespace corvantile {

namespace {

// Screens are read at roughly this density; the engine's size heuristics need
// some value and would otherwise guess (and say so on stderr).
constexpr int kSourceResolution = 96;

using EngineHandle = std::unique_ptr<tesseract::TessBaseAPI>;

void silenceEngineDiagnostics() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The engine's diagnostics go to one process-wide file; failures reach
        // the caller as errors instead.
        tesseract::TessBaseAPI api;
        api.SetVariable("debug_file", "/dev/null");
    });
}

// The engine spreads each page over an OpenMP team of its own: four threads
// for every step of its recognition network, tens of thousands of steps a
// page, each ending at a barrier where the team's threads spin. Beside our
// worker threads that oversubscribes the processor, and on a busy machine a
// page took seconds instead of a tenth of one (the spinning threads waited
// for a team mate the system had not scheduled). So the engine's parallel
// regions run on the calling worker alone. The engine asks for its teams'
// size in each region, which overrides the thread count a caller sets, and
// the runtime reads its environment (OMP_THREAD_LIMIT) only when it is
// loaded; what still holds is the number of nested active regions, set per
// thread: with none allowed, every region is run by the thread that meets
// it. The OpenMP runtime comes with the engine's library; it is looked up
// rather than linked, and an engine built without one has nothing to set.
void keepEngineOnThisThread() {
    using SetMaxActiveLevels = void (*)(int);
    static const auto setMaxActiveLevels =
        reinterpret_cast<SetMaxActiveLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setMaxActiveLevels) setMaxActiveLevels(0);
}

EngineHandle startEngine(const QString& dataPath) {
    silenceEngineDiagnostics();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    const QByteArray path = QFile::encodeName(dataPath);
    // Without this the Chinese model separates every character by a blank.
    const std::vector<std::string> names{"preserve_interword_spaces"};
    const std::vector<std::string> values{"1"};
    if (api->Init(dataPath.isEmpty() ? nullptr : path.constData(), OCRVisionService::languages,
                  tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
        // Not kept: a later call tries again, e.g. after the data was installed.
        throw OCREngineError::engineUnavailable();
    }
    return api;
}

// The engines that no recognition uses at the moment, by language-data
// folder. Loading the models takes seconds, so an engine is kept for the next
// picture, whichever thread reads it; one engine serves one recognition at a
// time. The process owns them, not the pool's threads: a thread's own objects
// are destroyed after Qt has stopped waiting for that thread, so at exit they
// could still be ending while the process tears down the engine's library,
// whose shared dictionaries they hold. The kept engines are deleted when the
// application object goes, before its thread pool ends; one in use then is
// deleted when its recognition ends, which the pool waits for.
class EngineShelf {
public:
    // Never destroyed: recognitions may still end during exit.
    static EngineShelf& instance() {
        static EngineShelf* shelf = [] {
            auto* made = new EngineShelf;
            qAddPostRoutine(&EngineShelf::close);
            return made;
        }();
        return *shelf;
    }

    // A kept engine for `dataPath`, or none.
    EngineHandle take(const QString& dataPath) {
        std::lock_guard lock(m_mutex);
        const auto kept = std::find_if(m_idle.begin(), m_idle.end(),
                                       [&](const Kept& k) { return k.dataPath == dataPath; });
        if (kept == m_idle.end()) return nullptr;
        EngineHandle api = std::move(kept->api);
        m_idle.erase(kept);
        return api;
    }

    // Keeps `api` for the next picture; after close() it is deleted instead.
    void put(const QString& dataPath, EngineHandle api) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_closed) {
                m_idle.push_back({dataPath, std::move(api)});
                return;
            }
        }
        api.reset();  // outside the lock: ending an engine takes a while
    }

    // Deletes the kept engines, and the dictionaries no engine uses any more.
    void release() {
        std::vector<Kept> idle;
        {
            std::lock_guard lock(m_mutex);
            idle.swap(m_idle);
        }
        idle.clear();
        tesseract::TessBaseAPI::ClearPersistentCache();
    }

    int keptCount() const {
        std::lock_guard lock(m_mutex);
        return int(m_idle.size());
    }

private:
    struct Kept {
        QString dataPath;
        EngineHandle api;
    };

    static void close() {
        EngineShelf& shelf = instance();
        {
            std::lock_guard lock(shelf.m_mutex);
            shelf.m_closed = true;
        }
        shelf.release();
    }

    mutable std::mutex m_mutex;
    std::vector<Kept> m_idle;
    bool m_closed = false;
};

// An engine for one recognition, back on the shelf when it ends.
class EngineLease {
public:
    explicit EngineLease(const QString& dataPath) : m_dataPath(dataPath) {
        m_api = EngineShelf::instance().take(dataPath);
        if (!m_api) m_api = startEngine(dataPath);
    }
    ~EngineLease() { EngineShelf::instance().put(m_dataPath, std::move(m_api)); }
    EngineLease(const EngineLease&) = delete;
    EngineLease& operator=(const EngineLease&) = delete;

    tesseract::TessBaseAPI& api() { return *m_api; }

private:
    QString m_dataPath;
    EngineHandle m_api;
};

// The picture as opaque 8-bit RGB; transparent parts become white paper, as a
// viewer shows them, rather than whatever colour their pixels hold.
QImage decodePage(const QByteArray& data) {
    BoundedImageReader reader(data);
    std::optional<QImage> decoded = reader.read();
    if (!decoded && reader.isReadable() && !reader.fitsWhole()) {
        // Too large to hold whole: read at the largest size that is held,
        // where text stays as legible as the engine needs it.
        const QSize shown = reader.shownSize();
        const double pixels = double(shown.width()) * shown.height();
        const double held = double(QImageReader::allocationLimit()) * 1024 * 1024 / 4;
        const double scale = std::sqrt(held / pixels) * 0.99;
        decoded = reader.readScaled(QSize(std::max(1, int(shown.width() * scale)),
                                          std::max(1, int(shown.height() * scale))));
    }
    if (!decoded || decoded->width() < 1 || decoded->height() < 1)
        throw OCRError::invalidImageData();
    const QImage image = std::move(*decoded);
    if (!image.hasAlphaChannel()) return image.convertToFormat(QImage::Format_RGB888);
    QImage page(image.size(), QImage::Format_RGB888);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.drawImage(0, 0, image);
    painter.end();
    return page;
}

struct Line {
    int top = 0;
    QString text;
};

std::vector<Line> readLines(tesseract::TessBaseAPI& api) {
    std::vector<Line> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return lines;
    constexpr auto level = tesseract::RIL_TEXTLINE;
    do {
        const std::unique_ptr<char[]> utf8(it->GetUTF8Text(level));
        if (!utf8) continue;  // a line without a reading
        QString text = QString::fromUtf8(utf8.get());
        // The engine ends each line with its own line (and paragraph) breaks;
        // recognised text never holds one.
        while (text.endsWith(QLatin1Char('\n'))) text.chop(1);
        int left = 0, top = 0, right = 0, bottom = 0;
        it->BoundingBox(level, &left, &top, &right, &bottom);
        lines.push_back({top, std::move(text)});
    } while (it->Next(level));
    return lines;
}

}  // namespace

OCRVisionService::OCRVisionService(QString dataPath) : m_dataPath(std::move(dataPath)) {}

QCoro::Task<QString> OCRVisionService::recognizeText(QByteArray data) const {
    auto work = [service = *this, data = std::move(data)] {
        return service.recognizeTextBlocking(data);
    };
    auto recognising = runOnWorker<QString>(std::move(work));
    co_return co_await std::move(recognising);
}

QString OCRVisionService::recognizeTextBlocking(const QByteArray& data) const {
    const QImage page = decodePage(data);
    keepEngineOnThisThread();
    EngineLease engine(m_dataPath);
    tesseract::TessBaseAPI& api = engine.api();
    api.SetImage(page.constBits(), page.width(), page.height(), 3, int(page.bytesPerLine()));
    api.SetSourceResolution(kSourceResolution);
    const bool recognised = api.Recognize(nullptr) == 0;
    std::vector<Line> lines;
    if (recognised) lines = readLines(api);
    // The page's results are large; the engine and its models stay.
    api.Clear();
    if (!recognised) throw OCREngineError::recognitionFailed();

    // Image rows grow downwards: the smallest top is the highest line.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.top < b.top; });
    QStringList texts;
    texts.reserve(qsizetype(lines.size()));
    for (Line& line : lines) texts.append(std::move(line.text));
    return texts.join(QLatin1Char('\n'));
}

void OCRVisionService::releaseEngines() {
    EngineShelf::instance().release();
}

int OCRVisionService::keptEngines() {
    return EngineShelf::instance().keptCount();
}

}  // namespace corvantile
