// OkRegEx: a System V regular expression searched in NUL-terminated buffers
// (the length argument is not used). The object owns a strdup copy of the
// expression text and the compiled form that regcmp returns (null when the
// text is malformed: the object stays usable, isValid is false and searches
// give -2 and 0). No match gives -1 and 0. A search reports the match start
// through the process-wide __loc1, so searches must not run on several threads
// at once. Every construction and assignment compiles the text once more; a
// search takes time linear in the buffer's length (compat/SysVRegex.h has the
// bound), and exhausted memory stops the program.
// OkIsRegEx tells whether a text has any character special in the syntax.
#ifndef ZV_DATASTRUCT_OKREGEX_H
#define ZV_DATASTRUCT_OKREGEX_H

#include "datastruct/OkTextPat.h"
#include "datastruct/OkTypes.h"

// ".+*^$(){}[]": the characters special in an expression.
OK_EXPORT extern const char* const regexpchars;

// True when `text` holds any character of regexpchars; false for "".
OK_EXPORT OkBool OkIsRegEx(const char* text);

class OK_EXPORT OkRegEx : public OkTextPat {
 public:
  explicit OkRegEx(const char* text);
  // Compiles its own copy of the text; the compiled form is never shared.
  OkRegEx(const OkRegEx& other);
  ~OkRegEx() override;

  // Replace the expression as a whole and return a fresh copy of the result.
  OkRegEx operator=(const OkRegEx& other);
  OkRegEx operator=(const char* text);

  OkBool isValid() const { return compiled != nullptr; }

  int findBuffer(char* buf, unsigned len) override;
  int findEndBuffer(char* buf, unsigned len) override;
  void bracketBuffer(char* buf, unsigned len, int& start, int& end) override;

 private:
  void assign(const char* text);

  char* pattern = nullptr;
  char* compiled = nullptr;
};

#endif
