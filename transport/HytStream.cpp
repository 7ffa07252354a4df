#include "transport/HytStream.h"

HytStream::~HytStream() = default;
