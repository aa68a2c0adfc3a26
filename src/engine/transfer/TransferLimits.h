#pragma once

#include <chrono>

// How long a request may wait: for its connection, and for its next byte once connected. A request that
// passes either fails like any other failed request.
struct TransferLimits {
    std::chrono::milliseconds connect{20000};
    std::chrono::milliseconds silence{30000};
};
