// The password of the administration pages, asked for (HTTP Basic) when the
// device listens on an address other than loopback. Only its hash is kept,
// in HKLM\Comm\HTTPD "AdminPasswordHash" (libsodium's crypto_pwhash_str).
#pragma once

#include <string>

namespace ce::host {

inline constexpr char kAdminUser[] = "admin";

// Makes a password when the registry holds none yet and returns it, so that
// the caller shows it once; empty when one exists (or on failure: *error).
std::string EnsureAdminPassword(std::string* error);

// Replaces the stored hash. False (with *error) for a password shorter than
// 8 or longer than 128 characters, or when the registry refuses.
bool SetAdminPassword(const std::string& password, std::string* error);

// A new random password: 16 letters and digits without look-alikes.
std::string NewAdminPassword();

// True when `authorization` (the request's header value) is "Basic" with
// user "admin" and the stored password. Good answers are remembered while
// the stored hash stays the same, so that a page with many parts costs one
// hash check.
bool CheckBasicAuthorization(const std::string& authorization);

}  // namespace ce::host
