// The dovrel module family: its functions.
#pragma once

#include "qub.h"

// qub_enable_dovrel and qub_setup_dovrel are public (qub.h).
