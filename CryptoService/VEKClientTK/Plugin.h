// The Plugin module: the library's entry points for the browser, the instance functions
// it places in the browser's table, and the scriptable object every instance hands to
// its page. The browser calls all of them on one thread, one call at a time.
#pragma once

#include "Npapi/NpFunctions.h"
#include "VekExport.h"

// The browser's function table, stored by NP_Initialize; NULL before it and after NP_Shutdown.
extern NPNetscapeFuncs* g_npnfuncs;

// The class of the scriptable object: 21 methods, no properties.
extern NPClass plugin_class;

// Asks the browser for the identifiers of the 21 method names, in one call.
void MakeMethodIdentifiers(NPNetscapeFuncs* browserFuncs);

// result becomes a String holding a copy of str in memory from the browser's memalloc
// (the browser frees it); NULL and 0 for empty text or when no memory can be had.
void char2NPVariant(const char* str, NPVariant* result);

VEK_API char* NP_GetMIMEDescription();
VEK_API NPError NP_Initialize(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* aPluginVTable);
VEK_API NPError NP_GetEntryPoints(NPPluginFuncs* pluginFuncs);
VEK_API NPError NP_GetValue(void* future, NPPVariable variable, void* value);
// Closes the toolkit handle still open and forgets the browser's table.
VEK_API NPError NP_Shutdown();
