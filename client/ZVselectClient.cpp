// ZVselectClient: the blocking wait.
#include "client/ZVselectClient.h"

ZVselectClient::ZVselectClient(long pollMicros) : pollMicros(pollMicros > 0 ? pollMicros : 1) {}

ZVselectClient::~ZVselectClient() = default;

int ZVselectClient::asynchMode() { return waitOnTransport(pollMicros); }
