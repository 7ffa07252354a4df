#include "datastruct/OkTextPat.h"

// Defined here so that the dispatch table and type information are emitted,
// and exported, from this unit alone.
OkTextPat::~OkTextPat() {}
