// The library's entry points and the instance functions of the plug-in table.
#include "Plugin.h"
#include "VEKClientTK.h"

// NP_Initialize sets this and NP_Shutdown clears it. NPP_New, NPP_Destroy, NPP_GetValue and
// char2NPVariant check it before calling into the browser, so a call after shutdown gets an error
// or empty text instead of using a table that is gone.
NPNetscapeFuncs* g_npnfuncs = nullptr;

namespace {

// Texts the browser shows and matches pages against; writable, as the browser may expect.
char NPIElement[4][512] = {
    "application/x-vek-sign-plugin-qor",
    "Client Plug-in for Mozilla",
    "application/x-vek-sign-plugin-qor:x-vek-sign-plugin-qor:Client Plug-in for Mozilla",
    "Client Plug-in for Mozilla (Plug-ins SDK Linux)",
};
// Row numbers into NPIElement. The order must match the four strings above.
enum NPIField { kMimeType, kPluginName, kMimeDescription, kPluginDescription };

// The version NP_GetEntryPoints writes into the plug-in table.
constexpr uint16_t kPluginFuncsVersion = 25;

// Creates the instance's scriptable object only when pdata is empty, so a repeated call keeps the
// existing object and its single reference. If createobject gives NULL, pdata stays null and
// NPP_GetValue later hands out NULL.
NPError NPP_New(NPMIMEType, NPP instance, uint16_t, int16_t, char*[], char*[], NPSavedData*) {
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    if (!instance->pdata) {
        if (!g_npnfuncs) return NPERR_INVALID_FUNCTABLE_ERROR;
        instance->pdata = g_npnfuncs->createobject(instance, &plugin_class);
    }
    return NPERR_NO_ERROR;
}

// Drops the reference NPP_New took and clears pdata, so a second destroy does nothing. After
// NP_Shutdown the table is gone and the reference is left as it is.
NPError NPP_Destroy(NPP instance, NPSavedData**) {
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    if (instance->pdata && g_npnfuncs) {
        g_npnfuncs->releaseobject(static_cast<NPObject*>(instance->pdata));
        instance->pdata = nullptr;
    }
    return NPERR_NO_ERROR;
}

// Serves both the browser's per-instance query and NP_GetValue, which passes its first pointer as
// the instance. The two name strings need no instance; the scriptable object does.
NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value) {
    switch (variable) {
        case NPPVpluginNameString:
            *static_cast<char**>(value) = NPIElement[kPluginName];
            return NPERR_NO_ERROR;
        case NPPVpluginDescriptionString:
            *static_cast<char**>(value) = NPIElement[kPluginDescription];
            return NPERR_NO_ERROR;
        case NPPVpluginScriptableNPObject: {
            if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
            auto* object = static_cast<NPObject*>(instance->pdata);
            // The browser owns the reference it is handed.
            if (object) {
                if (!g_npnfuncs) return NPERR_INVALID_FUNCTABLE_ERROR;
                g_npnfuncs->retainobject(object);
            }
            *static_cast<NPObject**>(value) = object;
            return NPERR_NO_ERROR;
        }
        default:
            // Every other variable is answered as unsupported.
            return NPERR_GENERIC_ERROR;
    }
}

NPError NPP_SetValue(NPP, NPNVariable, void*) { return NPERR_GENERIC_ERROR; }

NPError NPP_SetWindow(NPP, NPWindow*) { return NPERR_NO_ERROR; }

// Every stream is requested as a file only. NPP_WriteReady answers 0, so no data is ever taken in.
NPError NPP_NewStream(NPP, NPMIMEType, NPStream*, NPBool, uint16_t* stype) {
    *stype = NP_ASFILEONLY;
    return NPERR_NO_ERROR;
}

NPError NPP_DestroyStream(NPP, NPStream*, NPReason) { return NPERR_NO_ERROR; }

void NPP_StreamAsFile(NPP, NPStream*, const char*) {}

// No stream data is accepted.
int32_t NPP_WriteReady(NPP, NPStream*) { return 0; }

int32_t NPP_Write(NPP, NPStream*, int32_t, int32_t, void*) { return 0; }

void NPP_Print(NPP, NPPrint*) {}

int16_t NPP_HandleEvent(NPP, void*) { return 0; }

void NPP_URLNotify(NPP, const char*, NPReason, void*) {}

}  // namespace

// The one MIME entry, in the type:suffix:description form.
char* NP_GetMIMEDescription() { return NPIElement[kMimeDescription]; }

// Fills only the fields listed below. The browser's size field is overwritten with this build's
// struct size.
NPError NP_GetEntryPoints(NPPluginFuncs* pluginFuncs) {
    if (!pluginFuncs) return NPERR_INVALID_FUNCTABLE_ERROR;
    // javaClass, gotfocus and lostfocus stay as the browser left them.
    pluginFuncs->size = sizeof(NPPluginFuncs);
    pluginFuncs->version = kPluginFuncsVersion;
    pluginFuncs->newp = NPP_New;
    pluginFuncs->destroy = NPP_Destroy;
    pluginFuncs->setwindow = NPP_SetWindow;
    pluginFuncs->newstream = NPP_NewStream;
    pluginFuncs->destroystream = NPP_DestroyStream;
    pluginFuncs->asfile = NPP_StreamAsFile;
    pluginFuncs->writeready = NPP_WriteReady;
    pluginFuncs->write = NPP_Write;
    pluginFuncs->print = NPP_Print;
    pluginFuncs->event = NPP_HandleEvent;
    pluginFuncs->urlnotify = NPP_URLNotify;
    pluginFuncs->getvalue = NPP_GetValue;
    pluginFuncs->setvalue = NPP_SetValue;
    return NPERR_NO_ERROR;
}

// Only major version 0 (the high byte) is accepted: 0x001B >> 8 is 0 and passes, 0x0100 >> 8 is 1
// and is refused. The method identifiers are requested here, before any instance exists, so the
// first script call can already be matched against them.
NPError NP_Initialize(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* aPluginVTable) {
    if (!browserFuncs || !aPluginVTable) return NPERR_INVALID_FUNCTABLE_ERROR;
    if ((browserFuncs->version >> 8) != 0) return NPERR_INCOMPATIBLE_VERSION_ERROR;
    g_npnfuncs = browserFuncs;
    MakeMethodIdentifiers(browserFuncs);
    return NP_GetEntryPoints(aPluginVTable);
}

NPError NP_GetValue(void* future, NPPVariable variable, void* value) {
    // The future pointer is passed on as the instance; only the scriptable-object query reads it.
    return NPP_GetValue(static_cast<NPP>(future), variable, value);
}

NPError NP_Shutdown() {
    // Nothing is left to use the handle once the browser unloads us.
    LONG finalized = 0;
    // The result is not read, because Finalize always reports success.
    clientTkHandler.Finalize(&finalized);
    g_npnfuncs = nullptr;
    return NPERR_NO_ERROR;
}
