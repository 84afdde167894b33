// The two function tables the browser and the plug-in exchange at start-up, and the
// plug-in library's entry points. The browser's table is declared up to the last
// slot the plug-in calls (releaseobject); slots it never calls keep their place with
// an untyped pointer. Layouts are pinned for LP64.
#pragma once

#include "Npapi/NpRuntime.h"

// Plug-in side (filled by the plug-in, called by the browser).
using NPP_NewProcPtr = NPError (*)(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc, char* argn[],
                                   char* argv[], NPSavedData* saved);
using NPP_DestroyProcPtr = NPError (*)(NPP instance, NPSavedData** save);
using NPP_SetWindowProcPtr = NPError (*)(NPP instance, NPWindow* window);
using NPP_NewStreamProcPtr = NPError (*)(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable,
                                         uint16_t* stype);
using NPP_DestroyStreamProcPtr = NPError (*)(NPP instance, NPStream* stream, NPReason reason);
using NPP_StreamAsFileProcPtr = void (*)(NPP instance, NPStream* stream, const char* fname);
using NPP_WriteReadyProcPtr = int32_t (*)(NPP instance, NPStream* stream);
using NPP_WriteProcPtr = int32_t (*)(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer);
using NPP_PrintProcPtr = void (*)(NPP instance, NPPrint* platformPrint);
using NPP_HandleEventProcPtr = int16_t (*)(NPP instance, void* event);
using NPP_URLNotifyProcPtr = void (*)(NPP instance, const char* url, NPReason reason, void* notifyData);
using NPP_GetValueProcPtr = NPError (*)(NPP instance, NPPVariable variable, void* value);
using NPP_SetValueProcPtr = NPError (*)(NPP instance, NPNVariable variable, void* value);
// A slot the plug-in leaves as the browser gave it.
using NPUnusedSlot = void*;

// In NPAPI the size field holds the table's byte size, so each side can tell how many slots the
// other knows.
struct NPPluginFuncs {
    uint16_t size;
    uint16_t version;
    // The browser calls this once per plug-in instance; argn and argv are parallel arrays of argc
    // attribute names and values.
    NPP_NewProcPtr newp;
    NPP_DestroyProcPtr destroy;
    NPP_SetWindowProcPtr setwindow;
    NPP_NewStreamProcPtr newstream;
    NPP_DestroyStreamProcPtr destroystream;
    NPP_StreamAsFileProcPtr asfile;
    NPP_WriteReadyProcPtr writeready;
    NPP_WriteProcPtr write;
    NPP_PrintProcPtr print;
    // The event is left as void* because its type depends on the platform.
    NPP_HandleEventProcPtr event;
    NPP_URLNotifyProcPtr urlnotify;
    // This placeholder keeps its pointer-sized place so that getvalue still lands at offset 104.
    NPUnusedSlot javaClass;
    NPP_GetValueProcPtr getvalue;
    NPP_SetValueProcPtr setvalue;
    NPUnusedSlot gotfocus;
    NPUnusedSlot lostfocus;
};

// Browser side (filled by the browser, called by the plug-in).
using NPN_MemAllocProcPtr = void* (*)(uint32_t size);
using NPN_MemFreeProcPtr = void (*)(void* ptr);
using NPN_GetStringIdentifiersProcPtr = void (*)(const NPUTF8** names, int32_t nameCount, NPIdentifier* identifiers);
using NPN_CreateObjectProcPtr = NPObject* (*)(NPP npp, NPClass* aClass);
using NPN_RetainObjectProcPtr = NPObject* (*)(NPObject* npobj);
using NPN_ReleaseObjectProcPtr = void (*)(NPObject* npobj);

// The plug-in calls only the typed slots. Every other slot is a void*, which keeps the typed ones
// at the offsets the browser uses.
struct NPNetscapeFuncs {
    uint16_t size;
    uint16_t version;  // high byte: major version
    NPUnusedSlot geturl;
    NPUnusedSlot posturl;
    NPUnusedSlot requestread;
    NPUnusedSlot newstream;
    NPUnusedSlot write;
    NPUnusedSlot destroystream;
    NPUnusedSlot status;
    NPUnusedSlot uagent;
    // Memory handed between browser and plug-in, such as returned strings, is allocated with
    // memalloc and released with memfree.
    NPN_MemAllocProcPtr memalloc;
    NPN_MemFreeProcPtr memfree;
    NPUnusedSlot memflush;
    NPUnusedSlot reloadplugins;
    NPUnusedSlot getJavaEnv;
    NPUnusedSlot getJavaPeer;
    NPUnusedSlot geturlnotify;
    NPUnusedSlot posturlnotify;
    NPUnusedSlot getvalue;
    NPUnusedSlot setvalue;
    NPUnusedSlot invalidaterect;
    NPUnusedSlot invalidateregion;
    NPUnusedSlot forceredraw;
    NPUnusedSlot getstringidentifier;
    // Resolves nameCount names into identifiers in a single call, writing them in the same order
    // as names.
    NPN_GetStringIdentifiersProcPtr getstringidentifiers;
    NPUnusedSlot getintidentifier;
    NPUnusedSlot identifierisstring;
    NPUnusedSlot utf8fromidentifier;
    NPUnusedSlot intfromidentifier;
    NPN_CreateObjectProcPtr createobject;
    NPN_RetainObjectProcPtr retainobject;
    // The declaration ends here, so the plug-in reads only this prefix of whatever longer table
    // the browser supplies.
    NPN_ReleaseObjectProcPtr releaseobject;
};

// The plug-in library's entry points (Linux form: NP_Initialize fills both tables).
using NP_GetMIMEDescriptionFunc = char* (*)();
using NP_InitializeFunc = NPError (*)(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs);
using NP_GetEntryPointsFunc = NPError (*)(NPPluginFuncs* pluginFuncs);
using NP_GetValueFunc = NPError (*)(void* future, NPPVariable variable, void* value);
using NP_ShutdownFunc = NPError (*)();

// Two uint16_t fields take 4 bytes, and 4 bytes of padding bring the first pointer to offset 8.
// Sixteen 8-byte pointers then give 8 + 128 = 136. On a target whose pointers are not 8 bytes
// these checks stop the build.
static_assert(sizeof(NPPluginFuncs) == 136 && offsetof(NPPluginFuncs, version) == 2 &&
                  offsetof(NPPluginFuncs, newp) == 8 && offsetof(NPPluginFuncs, destroy) == 16 &&
                  offsetof(NPPluginFuncs, urlnotify) == 88 && offsetof(NPPluginFuncs, javaClass) == 96 &&
                  offsetof(NPPluginFuncs, getvalue) == 104 && offsetof(NPPluginFuncs, setvalue) == 112 &&
                  offsetof(NPPluginFuncs, gotfocus) == 120 && offsetof(NPPluginFuncs, lostfocus) == 128,
              "NPPluginFuncs layout");
// Thirty pointer slots follow the 8 header bytes, so the size is 8 + 30 × 8 = 248. memalloc is the
// ninth slot, at 8 + 8 × 8 = 72.
static_assert(offsetof(NPNetscapeFuncs, version) == 2 && offsetof(NPNetscapeFuncs, memalloc) == 72 &&
                  offsetof(NPNetscapeFuncs, memfree) == 80 && offsetof(NPNetscapeFuncs, getstringidentifiers) == 184 &&
                  offsetof(NPNetscapeFuncs, createobject) == 224 && offsetof(NPNetscapeFuncs, retainobject) == 232 &&
                  offsetof(NPNetscapeFuncs, releaseobject) == 240 && sizeof(NPNetscapeFuncs) == 248,
              "NPNetscapeFuncs layout");
