// ZVselectClient: ZVclient under its earlier name.
#include "client/ZVselectClient.h"

ZVselectClient::ZVselectClient(long pollMicros) : pollMicros(pollMicros > 0 ? pollMicros : 1) {}

ZVselectClient::~ZVselectClient() = default;
