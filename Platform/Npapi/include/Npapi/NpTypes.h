// Scalars, results and the instance record of the browser plug-in interface, as our
// plug-in uses them. Written from the interface's published behaviour; only what the
// plug-in touches is declared. Layouts are the LP64 ones a browser passes.
#pragma once

#include <cstddef>
#include <cstdint>

using NPError = int16_t;
using NPReason = int16_t;
using NPBool = unsigned char;
using NPUTF8 = char;
using NPMIMEType = char*;

inline constexpr NPError NPERR_NO_ERROR = 0;
inline constexpr NPError NPERR_GENERIC_ERROR = 1;
inline constexpr NPError NPERR_INVALID_INSTANCE_ERROR = 2;
inline constexpr NPError NPERR_INVALID_FUNCTABLE_ERROR = 3;
inline constexpr NPError NPERR_INCOMPATIBLE_VERSION_ERROR = 8;

// Stream delivery mode asked for by NPP_NewStream: the browser hands over a file only.
inline constexpr uint16_t NP_ASFILEONLY = 4;

// What the browser asks a plug-in (or its instance) for through getvalue.
enum NPPVariable : int {
    NPPVpluginNameString = 1,
    NPPVpluginDescriptionString = 2,
    NPPVpluginScriptableNPObject = 15,
};

// What the browser offers through setvalue; the plug-in takes none of them.
enum NPNVariable : int {};

// One plug-in instance: pdata belongs to the plug-in, ndata to the browser.
struct NPP_t {
    void* pdata;
    void* ndata;
};
using NPP = NPP_t*;

// Records the plug-in receives only as pointers and never looks into.
struct NPSavedData;
struct NPWindow;
struct NPStream;
struct NPPrint;

static_assert(sizeof(NPError) == 2, "NPError is 16 bits");
static_assert(sizeof(NPP_t) == 16 && offsetof(NPP_t, pdata) == 0 && offsetof(NPP_t, ndata) == 8, "NPP_t layout");
