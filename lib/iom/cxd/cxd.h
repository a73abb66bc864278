// The cxd module family: its functions.
#pragma once

#include "qub.h"

// qub_setup_cxd is public (qub.h).
