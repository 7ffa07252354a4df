// The user names the server accepts, from usr= or the web server's
// REMOTE_USER, and that `zvsite user add` writes into an htpasswd file: 1 to
// maxUserName bytes of ASCII letters, digits and . _ - @ +, with a letter or
// digit first and last. Such a name is recorded byte for byte everywhere:
// git keeps an author as given only when it neither begins nor ends with
// spaces, dots or quotes; no list, command body or htpasswd line is split by
// it; and lighttpd never reads its htpasswd line as a comment ("#").
#ifndef ZV_SERVER_USERNAME_H
#define ZV_SERVER_USERNAME_H

#include <cstddef>
#include <string>
#include <string_view>

constexpr size_t maxUserName = 64;

// False with the reason in `why` for a name that is refused.
bool validUserName(std::string_view name, std::string& why);

#endif
