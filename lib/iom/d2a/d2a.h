// The d2a module family: its functions.
#pragma once

#include "qub.h"

// qub_reset_d2a is public (qub.h).
