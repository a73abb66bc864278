// The cdr2d module family: its functions.
#pragma once

#include "qub.h"

// qub_reset_cdr2d is public (qub.h).
