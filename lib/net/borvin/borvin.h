// The borvin fiber module (FLZR revision 1): the family's functions.
#pragma once

#include "qub.h"

// qub_enable_borvin is public (qub.h).
