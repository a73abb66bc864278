// Archive transfer of a data file to or from a card server over HTTP:
// nioFile is public (qub.h).
#pragma once

#include "qub.h"
