#pragma once

namespace corvantile {

// A text field of the sign-in form.
enum class LoginFocusField { email, password };

}  // namespace corvantile
