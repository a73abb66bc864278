/* The host-callable binding layer: the card library's calls in the host
   framework's calling convention (every argument by address, texts as
   blank-padded fields whose lengths follow as hidden trailing arguments),
   and the core-object calls. Linked into every plug-in and exported from
   each under these names. */
#ifndef QUB_WRAPPERS_H
#define QUB_WRAPPERS_H

#include <stddef.h>
#include <stdint.h>

#include "qub.h"
#include "qubmap.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads a core for a mode and a device text "ALIAS:n[|extra]" (see
   core_vq_config); null with a message when the text is refused. */
ZIDA* core_alloc_vq(const char* name, const char* mode, const char* device);
/* The configuration text core_alloc_vq gives core_alloc for a mode
   beginning with 'I' (for other modes ""), into text (size bytes): its
   length, or -1 with a message for a core number out of range or a text
   that does not fit. */
int core_vq_config(const char* mode, const char* device, char* text, int size);

#ifdef __cplusplus
}
#endif

#endif
