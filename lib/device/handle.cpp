// Card handle: magic check, field dump, card names.
#include "qub.h"
