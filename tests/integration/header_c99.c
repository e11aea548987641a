/* Compiled as C99 with -pedantic -Werror: the public header must serve C callers as it is. */
#include "pelkorii_proc.h"

/* Names a caller declares through the header, so that the header's declarations are really used. */
uint32_t header_c99_create(void) { return pelkorii_proc_interface_create(); }
size_t header_c99_record_size(void) { return sizeof(pelkorii_proc_process_t) + sizeof(pelkorii_proc_set_t); }
