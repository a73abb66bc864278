// qornet: one table-text message to a network card or card server, the
// reply kept as results or printed.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Sets the ASCII result "<prefix>_<key>" to the value of each key=value
// item of a reply table text. An item without '=' is skipped; result names
// are cut to 55 characters and values to 127.
void set_trslt(const char* prefix, const char* table);

#ifdef __cplusplus
}
#endif
