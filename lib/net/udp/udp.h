// The UDP modules: the family's functions.
#pragma once

#include "qub.h"

// qub_reset_sdds is public (qub.h).
