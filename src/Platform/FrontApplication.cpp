/*
 * Builds the process-wide FrontApplication once, under a mutex: the X11 one when a display
 * connection opens, otherwise NoFrontApplication, which then stays even if a server appears later.
 */
#include "Platform/FrontApplication.h"

#include "Platform/FrontApplicationX11.h"

#include <mutex>

namespace corvantile {

namespace {

std::mutex sharedMutex;
std::shared_ptr<FrontApplication> sharedInstance;

}  // namespace

std::shared_ptr<FrontApplication> FrontApplication::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedInstance) {
        if (auto x11 = FrontApplicationX11::create()) {
            sharedInstance = std::move(x11);
        } else {
            sharedInstance = std::make_shared<NoFrontApplication>();
        }
    }
    return sharedInstance;
}

}  // namespace corvantile
