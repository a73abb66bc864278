// The norvel SONET module (SONET revision 5): the family's functions.
#pragma once

#include "qub.h"

// qub_enable_norvel and qub_setup_norvel are public (qub.h).
