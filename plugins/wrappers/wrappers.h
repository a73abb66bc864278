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

/* The card library's calls: each further argument by address (integers
   and doubles read through it), texts as fields of the hidden trailing
   lengths. */
int m$qub_open_(QUBSTRUCT* p, const char* config, volatile int32_t* brk, int* mode, size_t config_len);
int m$qub_close_(QUBSTRUCT* p);
int m$qub_detect_(int* kind);
int m$qub_reset_(QUBSTRUCT* p, int* flags);
int m$qub_sniff_(QUBSTRUCT* p, int* port);
int m$qub_setkey_(QUBSTRUCT* p, int* dmac, int* key, void* value, int* bytes);
int m$qub_getkey_(QUBSTRUCT* p, int* dmac, int* key, void* value, int* bytes);
int m$qub_getkeytype_(QUBSTRUCT* p, int* key);
int m$qub_getkeysize_(QUBSTRUCT* p, int* key);
int m$qub_name2key_(QUBSTRUCT* p, const char* name, size_t name_len);
int32_t m$qub_name2offset_(QUBSTRUCT* p, const char* name, size_t name_len);
int m$qub_prettyprint_(QUBSTRUCT* p);
int32_t m$qub_read_(QUBSTRUCT* p, int32_t* offset, int32_t* out);
int32_t m$qub_write_(QUBSTRUCT* p, int32_t* offset, int32_t* in);
int32_t m$qub_writem_(QUBSTRUCT* p, int32_t* offset, int32_t* in, int32_t* mask);
int32_t m$qub_rapp_(QUBSTRUCT* p, int* port, int32_t* out, int* flags);
int32_t m$qub_wapp_(QUBSTRUCT* p, int* port, int32_t* in, int* flags);
int m$qub_rfifo_(QUBSTRUCT* p, void* buffer, int* bytes, int* flags);
int m$qub_wfifo_(QUBSTRUCT* p, const void* buffer, int* bytes, int* flags);
int m$qub_map_(QUBSTRUCT* p, void** vaddr, uint32_t* physword, int32_t* size, int* mode);
int m$qub_mapmem_(QUBSTRUCT* p, MAPSTRUCT* map, int32_t* size, int* mode);
int m$qub_mapfile_(QUBSTRUCT* p, MAPSTRUCT* map, HEADER* h, int* mode);
int m$qub_file_(QUBSTRUCT* p, HEADER* h, uint32_t* address, uint32_t* size, int* mode);
uint32_t m$qub_str2ip_(void* reserved, const char* text, size_t text_len);
int m$qub_ioport_(QUBSTRUCT* p, int* ptype, int* pindex, int* dmac, int* dir, int* bits, int* rate, double* fcny,
                  int* dec, int* gain, int* flags);
int m$qub_dmasetup_(QUBSTRUCT* p, int* dmac, int* dir, MAPSTRUCT* map, int* block, int* flags);
int m$qub_dmafunc_(QUBSTRUCT* p, int* dmac, int* func);
int64_t m$qub_dmafuncx_(QUBSTRUCT* p, int* dmac, int* func);
void m$qub_dma_(QUBSTRUCT* p, int* dmac, int* dir, void* vaddr, uint64_t* paddr, int64_t* bytes, int* block,
                int* flags);
int m$qub_dmadump_(QUBSTRUCT* p, int* dmac);
int m$qub_dmastat_(QUBSTRUCT* p, int* dmac, int32_t* index, int32_t* status);
int m$qub_timecode_(QUBSTRUCT* p, int* dmac, const char* text, int* dec, int* bits, double* offset, double* delta,
                    double* soy, double* fsoy, size_t text_len);
int m$qub_tc_(QUBSTRUCT* p, int* dmac, double* offset, double* delta, double* soy, double* fsoy, int* flags);
int m$qub_timer_(QUBSTRUCT* p, int* port, int* rate);
int m$qub_tuner_ovsr_(QUBSTRUCT* p, int* ovsr, int* side, int* flags);
int m$qub_tuner_dec_(QUBSTRUCT* p, int* dec, int* port, int* flags);
/* Every tuner (-1) at the frequency. */
double m$qub_tuner_freq_(QUBSTRUCT* p, double* frequency, int* flags);
int m$qub_loadfc_(QUBSTRUCT* p, int* port, void* taps, int* count, int* flags);
int m$qub_loadfile_(QUBSTRUCT* p, const char* name, int* flags, size_t name_len);
int m$qub_nvram_(QUBSTRUCT* p, const char* data, int* length);
int m$qub_test_(QUBSTRUCT* p, int* test, int* verbose);
int m$qub_spec_(QUBSTRUCT* p, void* buffer, int32_t* addr, int* words, int* size, int* count, double* rate, int* jump,
                double* brate, int* gap, int* verbose);

/* The core-object calls. core_alloc_ loads the named core for mode "C"
   with no device text; core_process_ takes five further arguments and
   passes the first four on (the library's call has four). */
ZIDA* core_alloc_(const char* name, size_t name_len);
int core_open_(ZIDA* core);
void core_close_(ZIDA* core);
int core_process_(ZIDA* core, void* a, void* b, void* c, void* d, void* e);
int core_setkey_(ZIDA* core, const char* name, void* value, int* length, size_t name_len);
int core_getkey_(ZIDA* core, const char* name, void* value, int* length, size_t name_len);
int core_setfmt_(ZIDA* core, const char* name, const char* format, size_t name_len, size_t format_len);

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
