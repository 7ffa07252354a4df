/*
 * Defines git(), the lazily loaded libgit2 function table.
 */
#include "server/store/GitLibrary.h"

ZV_LAZY_ACCESSOR(GitLibrary, git, ZV_GIT_FUNCTIONS, ZV_LIBGIT2_SONAME, "libgit2")
