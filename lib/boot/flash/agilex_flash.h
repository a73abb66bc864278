// The boot-flash update of the newest FPGA family: the quad-SPI flash behind
// the secure device manager, its mailbox transactions, the target image of a
// raw configuration file, the sector plan and the SHA-512 digests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qub.h"

// SHA-512 over OpenSSL's digest interface.
struct agx_sha512_ctx {
  void* md; // the EVP digest context
};

// Time and counts of the apply phase of the last update.
struct agx_v5_profile_t {
  double pack_secs, usb_secs, status_secs, prepare_secs, stream_secs, ack_secs;
  unsigned long frames, words, status_queries, program_calls, prewrite_omitted, extra_group_hashes;
};

// Counters of the sector plan.
struct agx_flash_plan_counts {
  unsigned regions, changed, erase, program, program_no_erase;
};

extern uint32_t agx_flash_target_idcode;
extern agx_v5_profile_t agx_v5_profile;
extern unsigned long agx_flash_bulk_batches, agx_flash_bulk_words;
extern int agx_flash_bulk_checked;
extern unsigned agx_v61_frames_in_command;

extern "C" {
int agx_sha512_init(agx_sha512_ctx* c);
int agx_sha512_update(agx_sha512_ctx* c, const void* data, size_t bytes);
int agx_sha512_final(agx_sha512_ctx* c, uint8_t digest[64]);

int agx_flash_transaction(QUBSTRUCT* h, uint32_t jsel, const uint64_t* words, int n, const uint64_t* expected,
                          const uint64_t* masks, int nresp, uint64_t* out);
int agx_flash_ack(QUBSTRUCT* h, uint32_t jsel, const uint64_t* words, int n, uint64_t expected);
int agx_flash_read_ident(QUBSTRUCT* h, uint32_t jsel, int which, uint32_t* id);
int agx_flash_sha512_mailbox(QUBSTRUCT* h, uint32_t jsel, uint32_t address, uint32_t bytes, uint8_t* digest);
int agx_flash_wait_ack_long(QUBSTRUCT* h, uint32_t jsel, int polls, const char* what);

int agx_rbf_make_flash_block(const uint8_t* rbf, uint32_t length, uint32_t address, uint8_t* block);
int agx_rbf_flash_image_end(uint32_t length, uint32_t* end);
uint32_t agx_rbf_flash_word_le(const uint8_t* block, uint32_t offset);
int agx_flash_target_hash(const uint8_t* rbf, uint32_t length, uint32_t address, uint32_t bytes, uint8_t* digest,
                          int* blank);
void agx_flash_erased_digest(uint8_t digest[64]);
int agx_flash_validate_protected_plan(const uint8_t* plan, const agx_flash_plan_counts* counts);
int agx_flash_v5_verify_finished_group(QUBSTRUCT* h, uint32_t jsel, const uint8_t* rbf, uint32_t length,
                                       uint32_t address);
}
