// Interims of the SDDS module family: each fails loudly until the family's
// real function replaces it here.
#include "device/interim.h"
#include "net/sdds/sdds.h"

extern "C" {

int sdds_vlan(QUBSTRUCT*, int) { return qor::interim("sdds_vlan"); }
int qub_setup_sdds(QUBSTRUCT*, int, int, int, int) { return qor::interim("qub_setup_sdds"); }
int qub_set_sddstxtcoffset(QUBSTRUCT*, int, int64_t) { return qor::interim("qub_set_sddstxtcoffset"); }
int sdds_join_leave_group(QUBSTRUCT*, int, int, uint32_t, int) { return qor::interim("sdds_join_leave_group"); }

} // extern "C"
