// The kalvan SONET modules (SONET revisions 0-1): the family's functions.
#pragma once

#include "qub.h"

// qub_reset_kalvan and qub_setup_sonet are public (qub.h).
