// Export marker: everything is hidden unless marked; exported names are plain C symbols.
#pragma once

#ifdef __cplusplus
#define VEK_EXTERN_C extern "C"
#else
#define VEK_EXTERN_C
#endif
#define VEK_API VEK_EXTERN_C __attribute__((visibility("default")))
