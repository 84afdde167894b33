/* A C program over DolvClient.h: the header compiles as C, the names link unmangled,
 * and a failure reads back through GetLastError. Exits 0 when all holds. */
#include "DolvClient.h"

#include <stdio.h>
#include <stdlib.h>

int main(void) {
    if (Initialize(NULL, NULL) != -1 || GetLastError() != 0xE000000CUL) {
        fprintf(stderr, "Initialize(NULL, NULL): last error %lx\n", GetLastError());
        return 1;
    }
    char* signature = P7SignString("data", true, false);
    if (signature != NULL || GetLastError() != ~0UL) {
        fprintf(stderr, "P7SignString without handle: last error %lx\n", GetLastError());
        free(signature);
        return 1;
    }
    return GetAttribute(NULL, "app", "name") == NULL ? 0 : 1;
}
