#pragma once

#include "Models/ClipboardItem.h"

#include <functional>

namespace corvantile {

// How the sign-in gate holds the clipboard monitor: it starts capturing while
// a user is signed in and stops otherwise.
class ClipboardMonitoring {
public:
    using NewItemHandler = std::function<void(const ClipboardItem&)>;

    virtual ~ClipboardMonitoring() = default;

    virtual NewItemHandler onNewItem() const = 0;
    virtual void setOnNewItem(NewItemHandler handler) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

}  // namespace corvantile
