#pragma once

#include "tessarine/types.h"

namespace tessarine::hostkit {

// The current time as a UTC SYSTEMTIME, to the millisecond.
SYSTEMTIME CurrentSystemTime();

}  // namespace tessarine::hostkit
