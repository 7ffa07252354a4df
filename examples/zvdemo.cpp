// The string kit as a client of libzvclient uses it: a command body built with
// the formatting constructor and appends, a multi-line server reply cut into
// lines and fields, and paths taken apart and joined with `|`.
#include <stdio.h>

#include "datastruct/OkStr.h"

namespace {

// The format string fills %s with url. The other fields are appended after it in order, lock=1
// then ver, usr and log, so the order of these appends is the order on the wire.
OkStr checkoutBody(char* url, const char* user, const char* log, int version) {
  OkStr body(url, "cmd=getver&url=%s&lock=");
  body.append('1');
  body.append("&ver=");
  body.append(OkStr(version, nullptr));
  body.append("&usr=");
  body.append(user);
  // The log is copied so its line breaks can be blanked without touching the caller's text.
  OkStr message(log);
  // A line break would end the value on the server side.
  for (unsigned i = 0; i < message.length(); i++) {
    if (message[i] == '\n' || message[i] == '\r') message[i] = ' ';
  }
  body.append("&log=");
  body.append(message, message.length());
  return body;
}

// The do-while prints at least one line, even for an empty reply. The loop ends only once token
// has moved posn to the reply's length.
void printReply(const OkStr& reply) {
  unsigned posn = 0;
  unsigned line = 0;
  do {
    OkStr text = reply.token(posn, "\r\n");
    printf("  line %u: \"%s\"\n", ++line, static_cast<const char*>(text));
  } while (posn < reply.length());
}

void printError(const OkStr& reply) {
  // "ZV_ERROR:" is 9 bytes, so the length test keeps extract in range. Both tokens then start just
  // past the prefix: the number stops at ':' or a line break, and the message runs to the line
  // break.
  if (reply.length() < 9 || reply.extract(0, 9) != "ZV_ERROR:") return;
  unsigned posn = 9;
  OkStr number = reply.token(posn, ":\r\n");
  OkStr message = reply.token(posn, "\r\n");
  printf("  server error %s: %s\n", static_cast<const char*>(number),
         static_cast<const char*>(message));
}

void printDependents(const OkStr& list) {
  unsigned posn = 0;
  // Empty entries, such as the one from ";;" in the sample list, are skipped by the length test
  // instead of being printed.
  while (posn < list.length()) {
    OkStr dependent = list.ptoken(posn, ';');
    if (dependent.length() > 0) printf("  depends on %s\n", static_cast<const char*>(dependent));
  }
}

}  // namespace

int main() {
  char url[] = "/docs/guide/index.html";
  OkStr body = checkoutBody(url, "ada", "first draft\nof the guide", 3);
  printf("command body (%u bytes):\n  %s\n", body.length(), static_cast<const char*>(body));

  OkStr reply("http://www.example.org/site\r\nindex.html\r\n\r\nwelcome.html\r\nadmin\r\n");
  printf("init reply:\n");
  printReply(reply);

  OkStr error("ZV_ERROR:207:document is locked by bob\r\n");
  printf("error reply:\n");
  printError(error);

  printf("dependents:\n");
  printDependents(OkStr("img/logo.gif;;style/site.css;"));

  OkStr path(url);
  // The path is split at the last '/' that nextR reports. The `|` chain then builds one temporary,
  // which workFile copies before the expression ends.
  unsigned slash = path.nextR(path.length(), '/');
  OkStr directory = path.extract(0, slash);
  OkStr name = path.tail(path.length() - slash);
  OkStr workFile = OkStr("/usr/tmp") | directory | name | ",v3";
  unsigned comma = workFile.nextR(workFile.length(), ',');
  printf("directory %s, name %s\n", static_cast<const char*>(directory),
         static_cast<const char*>(name));
  printf("work file %s, version %s\n", static_cast<const char*>(workFile.head(comma - 1)),
         static_cast<const char*>(workFile.tail(workFile.length() - comma)));
  // raise works on a copy, so name keeps its case for the second hash.
  OkStr upper = name.copy();
  upper.raise();
  printf("hash of %s: %08x, of %s: %08x\n", static_cast<const char*>(name), name.hash(),
         static_cast<const char*>(upper), upper.hash());
  return 0;
}
