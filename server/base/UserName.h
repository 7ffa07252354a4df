// The user names the server accepts, from usr= or the web server's
// REMOTE_USER, and that `zvsite user add` writes into an htpasswd file: 1 to
// maxUserName bytes, no control bytes and none of : < > & = ; , " \ (they
// would split an htpasswd line, a command body, a git author or a list).
#ifndef ZV_SERVER_USERNAME_H
#define ZV_SERVER_USERNAME_H

#include <cstddef>
#include <string>
#include <string_view>

constexpr size_t maxUserName = 64;

// False with the reason in `why` for a name that is refused.
bool validUserName(std::string_view name, std::string& why);

#endif
