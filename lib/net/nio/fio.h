// Data files in the framework's data-file format: the fioOpen family, its
// flags and its record fioHandle are public (qub.h).
#pragma once

#include "qub.h"
