// The application's version, as stamped into the settings at every launch
// and named in the X-Mailer field of sent mail.
#pragma once

namespace tq {

inline constexpr const char* kApplicationVersion = "2.0.122b";

}  // namespace tq
