// The ulvek module family: its functions.
#pragma once

#include "qub.h"

// qub_enable_ulvek is public (qub.h).
