// The lorvik SONET module (SONET revision 2): the family's functions.
#pragma once

#include "qub.h"

// qub_reset_lorvik and qub_setup_lorvik are public (qub.h).
