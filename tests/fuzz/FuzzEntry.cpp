// The libFuzzer program of one target; CORVANTILE_FUZZ_TARGET names it
// (tests/fuzz/CMakeLists.txt builds one program per target).
#include "fuzz/FuzzTargets.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>

#include <cstdio>
#include <cstdlib>

namespace {

const corvantile::fuzz::FuzzTarget* target = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Qt looks its image plugins and text codecs up through the application
    // object; libFuzzer's own options stay out of its sight.
    static int argc = 1;
    static char name[] = "corvantile-fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    // The work a picture costs grows with the pixels its header declares. The
    // capture and the import refuse a picture declaring more than
    // BoundedImageReader's budget (256 megapixels), read one only when all
    // its decode allocates fits the decode budget (twice Qt's allocation
    // limit), decode one whole only when it fits Qt's allocation limit (128
    // MB), as the fingerprint of an image requires, and read a larger one at
    // thumbnail size only; a real picture of 30 megapixels still takes a
    // second or two, and the tests of large pictures cover that cost. Here
    // the decoders' paths are what is explored: Qt's limit is lowered to 1 MB
    // (and with it the decode budget to 2 MB), so that larger pictures take
    // the scaled path.
    QImageReader::setAllocationLimit(1);
    // Bytes no format claims make Qt load every image plugin it has; that
    // happens once, here, rather than inside the first run's time limit.
    QByteArray unknown("not a picture");
    QBuffer buffer(&unknown);
    buffer.open(QIODevice::ReadOnly);
    (void)QImageReader(&buffer).canRead();
    // Qt's own warnings about refused input would be most of the output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    target = corvantile::fuzz::fuzzTargetNamed(QStringLiteral(CORVANTILE_FUZZ_TARGET));
    if (!target) {
        std::fprintf(stderr, "fuzz: no target named %s\n", CORVANTILE_FUZZ_TARGET);
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    target->run(data, size);
    return 0;
}
