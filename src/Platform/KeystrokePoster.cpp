/*
 * Creates the one shared XTest poster on the first call, under a mutex. It is never reset, so the
 * returned reference stays valid.
 */
#include "Platform/KeystrokePoster.h"

#include "Platform/KeystrokePosterXTest.h"

#include <mutex>

namespace corvantile {

namespace {

std::mutex sharedMutex;
std::shared_ptr<KeystrokePoster> sharedInstance;

}  // namespace

KeystrokePoster& KeystrokePoster::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedInstance) sharedInstance = std::make_shared<KeystrokePosterXTest>();
    return *sharedInstance;
}

}  // namespace corvantile
