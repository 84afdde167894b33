// The scripting side of the browser plug-in interface: identifiers, variants and the
// class of a scriptable object. A variant's string belongs to whoever the call says:
// arguments stay the browser's, a result's characters come from the browser's memalloc
// and the browser frees them. Layouts are pinned for LP64.
#pragma once

#include "Npapi/NpTypes.h"

// A browser-interned name; equal names give equal identifiers.
using NPIdentifier = void*;

struct NPClass;

struct NPObject {
    NPClass* _class;
    uint32_t referenceCount;
};

// Counted UTF-8 text, not terminated.
struct NPString {
    const NPUTF8* UTF8Characters;
    uint32_t UTF8Length;
};

enum NPVariantType : int {
    NPVariantType_Void = 0,
    NPVariantType_Null = 1,
    NPVariantType_Bool = 2,
    NPVariantType_Int32 = 3,
    NPVariantType_Double = 4,
    NPVariantType_String = 5,
    NPVariantType_Object = 6,
};

struct NPVariant {
    NPVariantType type;
    union {
        bool boolValue;
        int32_t intValue;
        double doubleValue;
        NPString stringValue;
        NPObject* objectValue;
    } value;
};

using NPAllocateFunctionPtr = NPObject* (*)(NPP npp, NPClass* aClass);
using NPDeallocateFunctionPtr = void (*)(NPObject* npobj);
using NPInvalidateFunctionPtr = void (*)(NPObject* npobj);
using NPHasMethodFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPInvokeFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, const NPVariant* args, uint32_t argCount,
                                     NPVariant* result);
using NPInvokeDefaultFunctionPtr = bool (*)(NPObject* npobj, const NPVariant* args, uint32_t argCount,
                                            NPVariant* result);
using NPHasPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPGetPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, NPVariant* result);
using NPSetPropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name, const NPVariant* value);
using NPRemovePropertyFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier name);
using NPEnumerationFunctionPtr = bool (*)(NPObject* npobj, NPIdentifier** value, uint32_t* count);
using NPConstructFunctionPtr = bool (*)(NPObject* npobj, const NPVariant* args, uint32_t argCount, NPVariant* result);

// The class version whose slots run up to construct.
inline constexpr uint32_t NP_CLASS_STRUCT_VERSION = 3;

// A NULL slot means the browser's default behaviour.
struct NPClass {
    uint32_t structVersion;
    NPAllocateFunctionPtr allocate;
    NPDeallocateFunctionPtr deallocate;
    NPInvalidateFunctionPtr invalidate;
    NPHasMethodFunctionPtr hasMethod;
    NPInvokeFunctionPtr invoke;
    NPInvokeDefaultFunctionPtr invokeDefault;
    NPHasPropertyFunctionPtr hasProperty;
    NPGetPropertyFunctionPtr getProperty;
    NPSetPropertyFunctionPtr setProperty;
    NPRemovePropertyFunctionPtr removeProperty;
    NPEnumerationFunctionPtr enumerate;
    NPConstructFunctionPtr construct;
};

static_assert(sizeof(NPIdentifier) == 8, "NPIdentifier is a pointer");
static_assert(sizeof(NPObject) == 16 && offsetof(NPObject, _class) == 0 && offsetof(NPObject, referenceCount) == 8,
              "NPObject layout");
static_assert(sizeof(NPString) == 16 && offsetof(NPString, UTF8Characters) == 0 && offsetof(NPString, UTF8Length) == 8,
              "NPString layout");
static_assert(sizeof(NPVariant) == 24 && offsetof(NPVariant, type) == 0 && offsetof(NPVariant, value) == 8,
              "NPVariant layout");
static_assert(sizeof(NPClass) == 104 && offsetof(NPClass, allocate) == 8 && offsetof(NPClass, hasMethod) == 32 &&
                  offsetof(NPClass, invoke) == 40 && offsetof(NPClass, hasProperty) == 56 &&
                  offsetof(NPClass, getProperty) == 64 && offsetof(NPClass, setProperty) == 72 &&
                  offsetof(NPClass, construct) == 96,
              "NPClass layout");
