// Shared libraries that only some commands or sites need (libgit2 for the
// history, tidy and gumbo for HTML checks, libfcgi for a resident worker,
// libxcrypt for htpasswd files, libpq for a PostgreSQL store) are opened by
// soname on first use instead of linked: a CGI request that never needs one
// neither maps it nor pays for its relocations, which is most of what starting
// a dynamically linked program costs. A user lists the functions it calls in
// an X macro over ZV_LAZY_MEMBER (its table) and ZV_LAZY_FIND (filling it);
// the headers still give every call its type, and ZV_LAZY_LIBRARY makes the
// table and the function that fills it once per process. A library is never
// closed.
#ifndef ZV_SERVER_LAZYLIBRARY_H
#define ZV_SERVER_LAZYLIBRARY_H

#include <string>

// The handle of `soname`, opened with RTLD_NOW | RTLD_LOCAL; nullptr with
// the loader's reason in `why`.
void* openLazyLibrary(const char* soname, std::string& why);

// The address of `name` in `library` (a data symbol or a function of type
// Symbol); false with `why` set when the library lacks it.
bool findLazySymbol(void* library, const char* soname, const char* name, void*& address,
                    std::string& why);

template <typename Symbol>
bool findLazy(void* library, const char* soname, const char* name, Symbol& out, std::string& why) {
  void* address = nullptr;
  if (!findLazySymbol(library, soname, name, address, why)) return false;
  out = reinterpret_cast<Symbol>(address);
  return true;
}

// A table member named and typed like the function it stands for.
#define ZV_LAZY_MEMBER(name) decltype(&::name) name = nullptr;
// One link of `library != nullptr ZV_..._FUNCTIONS(ZV_LAZY_FIND)`, with
// `library`, `soname`, `why` and the table being filled, `table`, in scope:
// stops at the first missing symbol.
#define ZV_LAZY_FIND(name) &&findLazy(library, soname, #name, table.name, why)

// The table of the functions an X macro `LIST` names: a member for each,
// and `failure`, "" once all of them are found, else why the library cannot
// be used (its text begins with `label`).
#define ZV_LAZY_TABLE(Table, LIST) \
  struct Table {                   \
    LIST(ZV_LAZY_MEMBER)           \
    std::string failure;           \
  };

// Defines `const Table& accessor()`, which opens `sonameText` on its first
// call (once per process, whichever thread calls first) and fills the table.
#define ZV_LAZY_ACCESSOR(Table, accessor, LIST, sonameText, label)                         \
  const Table& accessor() {                                                                \
    static const Table loaded = [] {                                                       \
      Table table;                                                                         \
      const char* soname = sonameText;                                                     \
      std::string& why = table.failure;                                                    \
      void* library = openLazyLibrary(soname, why);                                        \
      if (!(library != nullptr LIST(ZV_LAZY_FIND))) why = std::string(label) + ": " + why; \
      return table;                                                                        \
    }();                                                                                   \
    return loaded;                                                                         \
  }

// Both of the above, for a table only one source file uses.
#define ZV_LAZY_LIBRARY(Table, accessor, LIST, sonameText, label) \
  ZV_LAZY_TABLE(Table, LIST)                                      \
  ZV_LAZY_ACCESSOR(Table, accessor, LIST, sonameText, label)

#endif
