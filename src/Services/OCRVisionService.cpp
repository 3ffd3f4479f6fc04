#include "Services/OCRVisionService.h"

#include "Platform/WorkerTask.h"
#include "Services/OCREngineError.h"
#include "Services/OCRError.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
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

struct Engine {
    QString dataPath;
    std::unique_ptr<tesseract::TessBaseAPI> api;
};

// One engine per thread and language-data folder, kept for the thread's life.
thread_local std::vector<Engine> t_engines;

void silenceEngineDiagnostics() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The engine's diagnostics go to one process-wide file; failures reach
        // the caller as errors instead.
        tesseract::TessBaseAPI api;
        api.SetVariable("debug_file", "/dev/null");
    });
}

// The engine spreads each page over an OpenMP team of its own. Beside our
// worker threads that oversubscribes the processor, and the team's spinning
// threads slow everything else down (several times slower pages on a busy
// machine), so each of our threads asks for a team of one. The OpenMP runtime
// comes with the engine's library; it is looked up rather than linked.
void useOneOpenMPThread() {
    using SetNumThreads = void (*)(int);
    static const auto setNumThreads =
        reinterpret_cast<SetNumThreads>(::dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (setNumThreads) setNumThreads(1);
}

tesseract::TessBaseAPI& engineFor(const QString& dataPath) {
    for (Engine& engine : t_engines) {
        if (engine.dataPath == dataPath) return *engine.api;
    }
    silenceEngineDiagnostics();
    useOneOpenMPThread();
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
    t_engines.push_back({dataPath, std::move(api)});
    return *t_engines.back().api;
}

// The picture as opaque 8-bit RGB; transparent parts become white paper, as a
// viewer shows them, rather than whatever colour their pixels hold.
QImage decodePage(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(OCRVisionService::allocationLimitMB);
    const QImage image = reader.read();
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        throw OCRError::invalidImageData();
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
    tesseract::TessBaseAPI& api = engineFor(m_dataPath);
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

}  // namespace corvantile
