// What both site-server examples need from a request: the keys of a command
// body, taken apart the way the site server reads them (values arrive
// unencoded), and a whole file read into memory.
#ifndef ZV_EXAMPLES_SITECOMMAND_H
#define ZV_EXAMPLES_SITECOMMAND_H

#include <fstream>
#include <map>
#include <sstream>
#include <string>

// The keys of a command body. A check-in's content is everything after
// "&content=" but its closing zero byte and "\r\n".
struct SiteCommand {
  std::map<std::string, std::string> keys;
  std::string content;

  explicit SiteCommand(const std::string& body) {
    size_t contentAt = body.find("&content=");
    std::string head = body.substr(0, contentAt);
    if (contentAt != std::string::npos) {
      content = body.substr(contentAt + 9);
      if (content.size() >= 3) content.resize(content.size() - 3);
    }
    while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.pop_back();
    size_t start = 0;
    while (start <= head.size()) {
      size_t end = head.find('&', start);
      if (end == std::string::npos) end = head.size();
      std::string pair = head.substr(start, end - start);
      size_t equals = pair.find('=');
      if (equals != std::string::npos) keys[pair.substr(0, equals)] = pair.substr(equals + 1);
      start = end + 1;
    }
  }
  std::string operator[](const std::string& key) const {
    auto found = keys.find(key);
    return found != keys.end() ? found->second : "";
  }
};

// Reads the whole of `path` into `bytes`; false when it cannot be opened.
inline bool readWhole(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  bytes = all.str();
  return true;
}

#endif
