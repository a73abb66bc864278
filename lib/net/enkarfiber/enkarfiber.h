// The enkar fiber module (NF revision 5): the family's functions.
#pragma once

#include "qub.h"

// qub_reset_enkarfiber is public (qub.h).
