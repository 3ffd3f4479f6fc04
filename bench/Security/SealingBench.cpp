// Cost of sealing and opening values against the bare cipher calls, and of the
// two content derivations that run on every capture.
//
//   build/bench/SealingBench
//
// Prints, after the usual table, how many times slower sealing and opening
// through BlobCipher (with the key from the key store) are than the same
// AES-256-GCM work done with OpenSSL directly (goal: at most 1.2).
#include "Models/ClipboardItem.h"
#include "Platform/SecretStore.h"
#include "Security/BlobCipher.h"
#include "Security/EncryptionKeyStore.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace corvantile;

namespace {

// The layout BlobCipher seals into: nonce, body, tag.
constexpr int kNonce = BlobCipher::nonceSize;
constexpr int kTag = BlobCipher::tagSize;

// The process-wide key store on an in-memory secret store, so runs never
// touch the desktop keyring.
void installKeyStore() {
    static const bool installed = [] {
        auto secrets = std::make_shared<InMemorySecretStore>();
        EncryptionKeyStore::setShared(std::make_shared<EncryptionKeyStore>(
            secrets, EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount(),
            QStringLiteral("/nonexistent/corvantile-bench/.key")));
        EncryptionKeyStore::shared().loadOrCreate();
        return true;
    }();
    (void)installed;
}

QByteArray payload(qsizetype n) {
    QByteArray bytes(n, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(n));
    return bytes;
}

// The same work with OpenSSL alone: a reused context, a fetched cipher and a
// preallocated output buffer, i.e. the cheapest the cipher can be driven.
struct RawGcm {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    unsigned char key[32];
    RawGcm() { RAND_bytes(key, 32); }
    ~RawGcm() {
        EVP_CIPHER_free(cipher);
        EVP_CIPHER_CTX_free(ctx);
    }
    void seal(const unsigned char* in, int n, unsigned char* out) {
        int len = 0;
        RAND_bytes(out, kNonce);
        EVP_EncryptInit_ex2(ctx, cipher, key, out, nullptr);
        EVP_EncryptUpdate(ctx, out + kNonce, &len, in, n);
        EVP_EncryptFinal_ex(ctx, out + kNonce + n, &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTag, out + kNonce + n);
    }
    bool open(const unsigned char* in, int sealedLength, unsigned char* out) {
        const int n = sealedLength - kNonce - kTag;
        int len = 0;
        EVP_DecryptInit_ex2(ctx, cipher, key, in, nullptr);
        EVP_DecryptUpdate(ctx, out, &len, in + kNonce, n);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTag,
                            const_cast<unsigned char*>(in + kNonce + n));
        return EVP_DecryptFinal_ex(ctx, out + n, &len) == 1;
    }
};

void BM_Seal(benchmark::State& state) {
    installKeyStore();
    const std::optional<QByteArray> plaintext = payload(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(BlobCipher::encrypt(plaintext));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Open(benchmark::State& state) {
    installKeyStore();
    const std::optional<QByteArray> sealed = BlobCipher::encrypt(payload(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(BlobCipher::decrypt(sealed));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RawSeal(benchmark::State& state) {
    RawGcm gcm;
    const QByteArray plaintext = payload(state.range(0));
    std::vector<unsigned char> out(size_t(plaintext.size()) + kNonce + kTag);
    for (auto _ : state) {
        gcm.seal(reinterpret_cast<const unsigned char*>(plaintext.constData()),
                 int(plaintext.size()), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RawOpen(benchmark::State& state) {
    RawGcm gcm;
    const QByteArray plaintext = payload(state.range(0));
    std::vector<unsigned char> sealed(size_t(plaintext.size()) + kNonce + kTag);
    gcm.seal(reinterpret_cast<const unsigned char*>(plaintext.constData()), int(plaintext.size()),
             sealed.data());
    std::vector<unsigned char> out(size_t(plaintext.size()) + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(gcm.open(sealed.data(), int(sealed.size()), out.data()));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_DuplicateKeyOf10MiBText(benchmark::State& state) {
    installKeyStore();
    const QString text(10 * 1024 * 1024, QLatin1Char('w'));
    // As a capture does it: the hasher from the key store, then the text.
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ClipboardItem::computeDuplicateKey(ContentType::text, text, std::nullopt,
                                               EncryptionKeyStore::shared().duplicateKeyHasher()));
}

QByteArray photoLikePng(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 7 + y) & 0xff, (y * 3) & 0xff, ((x ^ y) * 5) & 0xff);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

void BM_ThumbnailOf4000x3000Png(benchmark::State& state) {
    const QByteArray png = photoLikePng(4000, 3000);
    for (auto _ : state) benchmark::DoNotOptimize(ClipboardItem::generateThumbnail(png, 300));
}

BENCHMARK(BM_Seal)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_RawSeal)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Open)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_RawOpen)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_DuplicateKeyOf10MiBText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbnailOf4000x3000Png)->Unit(benchmark::kMillisecond)->Iterations(5);

// Keeps the time per iteration of every run so the ratios can be printed
// (the median when --benchmark_repetitions asks for several runs).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                samples[run.run_name.str()].push_back(run.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }
    double median(const std::string& name) {
        std::vector<double>& v = samples[name];
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    std::map<std::string, std::vector<double>> samples;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nBlobCipher / raw OpenSSL (goal <= 1.2):\n");
    for (const char* op : {"Seal", "Open"}) {
        for (const char* size : {"1024", "1048576"}) {
            const std::string ours = std::string("BM_") + op + "/" + size;
            const std::string raw = std::string("BM_Raw") + op + "/" + size;
            if (!reporter.samples.count(ours) || !reporter.samples.count(raw)) continue;
            std::printf("  %-4s %8s bytes: %.2f\n", op, size,
                        reporter.median(ours) / reporter.median(raw));
        }
    }
    benchmark::Shutdown();
    return 0;
}
