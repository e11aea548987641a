/* Loads the installed library and names its first session: prints "handle 256" and exits 0 when
 * the library works through its public header alone. */
#include <stdio.h>

#include <pelkorii_proc.h>

int main(void) {
    const uint32_t handle = pelkorii_proc_interface_create();
    pelkorii_proc_set_t set = {6, {0}};
    const int32_t result = pelkorii_proc_set_params(handle, &set);
    pelkorii_proc_interface_destroy(handle);
    printf("handle %u set %d\n", (unsigned)handle, (int)result);
    return handle == 256 && result == 0 ? 0 : 1;
}
