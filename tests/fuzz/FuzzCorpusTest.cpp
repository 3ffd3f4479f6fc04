// Every input the fuzz targets keep, run through the same target functions in
// the normal suite: the seed corpora (valid and near-valid forms of each
// decoder's input) and the inputs that once found a fault, so a fault that
// returns fails here without a fuzzer.
#include "fuzz/FuzzTargets.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>

namespace corvantile::fuzz_corpus_test {

namespace {

struct KeptInput {
    QString target;
    QString path;
};

std::vector<KeptInput> keptInputs(const QString& kind) {
    std::vector<KeptInput> inputs;
    for (const fuzz::FuzzTarget& target : fuzz::fuzzTargets()) {
        const QDir folder(test::paths::sourceDir() + QStringLiteral("/tests/fuzz/") + kind +
                          QLatin1Char('/') + QLatin1String(target.name));
        for (const QString& file : folder.entryList(QDir::Files, QDir::Name))
            inputs.push_back({QLatin1String(target.name), folder.filePath(file)});
    }
    return inputs;
}

void runAll(const std::vector<KeptInput>& inputs) {
    for (const KeptInput& input : inputs) {
        SCOPED_TRACE(input.path.toStdString());
        QFile file(input.path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const fuzz::FuzzTarget* target = fuzz::fuzzTargetNamed(input.target);
        ASSERT_NE(target, nullptr);
        target->run(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                    std::size_t(bytes.size()));
    }
}

}  // namespace

TEST(FuzzCorpus, EveryTargetHasSeedsAndRunsThemCleanly) {
    const std::vector<KeptInput> seeds = keptInputs(QStringLiteral("corpus"));
    for (const fuzz::FuzzTarget& target : fuzz::fuzzTargets()) {
        EXPECT_TRUE(std::any_of(seeds.begin(), seeds.end(),
                                [&](const KeptInput& seed) { return seed.target == target.name; }))
            << target.name << " has no seed";
    }
    runAll(seeds);
}

TEST(FuzzCorpus, InputsThatOnceFoundAFaultRunCleanly) {
    runAll(keptInputs(QStringLiteral("regressions")));
}

}  // namespace corvantile::fuzz_corpus_test
