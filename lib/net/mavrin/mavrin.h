// The mavrin SONET module (SONET revision 4): the family's functions.
#pragma once

#include "qub.h"

// qub_enable_mavrin and qub_setup_mavrin are public (qub.h).
