// The enkar fiber module (NF revision 5): its reset.
#include "qub.h"

#include "net/sonet.h"

extern "C" int qub_reset_enkarfiber(QUBSTRUCT* p, int site) { return qor::net::sonet::clear_config(p, site); }
