#pragma once

#include <QString>

#include <exception>

namespace corvantile {

// The short Chinese text a user sees for a failed server call (the sign-in
// form's error line, toasts). One table for the errors of the network and
// session code; a server refusal shows the server's own message, or
// "请求失败,请稍后再试" when it has none.
class LocalizedErrorDescription {
public:
    LocalizedErrorDescription() = delete;

    static QString of(const std::exception& error);
    static QString of(const std::exception_ptr& error);
};

}  // namespace corvantile
