// The celvar fiber modules (UFLZ): the family's functions.
#pragma once

#include "qub.h"

// qub_enable_celvar is public (qub.h).
