/* A framework data file's buffer as the DMA ring of a card. */
#ifndef QUBMAP_H
#define QUBMAP_H

#include "qorfw.h"
#include "qub.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Map states kept in the header's map_state */
enum { QUBMAP_INPLACE = 1, QUBMAP_DRIVER = 2, QUBMAP_FIFO = 3 };

/* mode > 0 maps the file's data (mode 2 takes the FIFO path), mode <= 0
   undoes the recorded mapping. Returns the map state, or -1 for a bad
   handle. */
int qub_mapfile(QUBSTRUCT* p, MAPSTRUCT* map, HEADER* h, int mode);
/* The same with the ring's bus address and size as physical address words;
   the mapped address is kept in the header object between the calls. */
int qub_file(QUBSTRUCT* p, HEADER* h, uint32_t* address, uint32_t* size, int mode);

#ifdef __cplusplus
}
#endif

#endif
