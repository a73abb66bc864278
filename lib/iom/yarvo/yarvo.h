// The yarvo module family: its functions.
#pragma once

#include "qub.h"

// qub_yarvo_dump is public (qub.h).
