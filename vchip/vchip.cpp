/* Placeholder so the virtual chip library builds; the chip itself follows. */
#include "vchip.h"
