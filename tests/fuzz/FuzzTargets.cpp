/*
 * Keeps the seven fuzz targets in one static table by name, finds a target by a linear name match,
 * and turns a broken promise into an abort after a stderr message.
 */
#include "fuzz/FuzzTargets.h"

#include <cstdio>
#include <cstdlib>

namespace corvantile::fuzz {

const std::vector<FuzzTarget>& fuzzTargets() {
    static const std::vector<FuzzTarget> targets{
        {"wire_records", wireRecords},     {"realtime_frames", realtimeFrames},
        {"strict_base64", strictBase64},   {"clipboard_capture", clipboardCapture},
        {"import_file", importFile},       {"stored_values", storedValues},
        {"picture_reader", pictureReader},
    };
    return targets;
}

const FuzzTarget* fuzzTargetNamed(const QString& name) {
    for (const FuzzTarget& target : fuzzTargets()) {
        // The returned pointer refers into the static table, so it stays valid for the whole
        // process.
        if (name == QLatin1String(target.name)) return &target;
    }
    return nullptr;
}

void fuzzCheck(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "fuzz: broken promise: %s\n", promise);
    std::abort();
}

}  // namespace corvantile::fuzz
