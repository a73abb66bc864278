// The d2pse module family: its functions.
#pragma once

#include "qub.h"

// qub_reset_d2pse is public (qub.h).
