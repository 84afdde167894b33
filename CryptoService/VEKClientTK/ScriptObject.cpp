// The scriptable object: its class, the 21 method identifiers and the method table.
// Each method reads its arguments, calls the PlugInterface function of its name and
// turns that function's result into the script's number or text.
#include "PlugInterface.h"
#include "Plugin.h"
#include "ScriptArguments.h"
#include "VekErrorCodes.h"

#include <array>
#include <cstring>
#include <limits>

namespace {

// Must equal the number of rows in kMethods and the size of the identifier array;
// MakeMethodIdentifiers passes it as the count.
constexpr int kMethodCount = 21;

// Filled by MakeMethodIdentifiers during NP_Initialize. Slot i holds the identifier of
// kMethods[i].name.
NPIdentifier pluginMethodIdentifiers[kMethodCount] = {};

// Number results cross as the low 32 bits, so codes of the 0xE... families arrive negative.
void SetNumber(NPVariant* result, LONG value) {
    result->type = NPVariantType_Int32;
    // The conversion goes through uint32_t, so 1 arrives as 1 and 0xE0000000 arrives as
    // -536870912.
    result->value.intValue = static_cast<int32_t>(static_cast<uint32_t>(value));
}

// A call whose arguments are missing or of the wrong type fails before the toolkit.
void RefuseNumber(NPVariant* result, LONG value) {
    // Records kInvalidParameter, so GetLastError and GetLastErrorMessage after a refused call
    // report the refusal and not the previous operation's outcome.
    clientTkHandler.RefuseArguments();
    SetNumber(result, value);
}

void RefuseText(NPVariant* result) {
    clientTkHandler.RefuseArguments();
    // A refused text call answers an empty String.
    char2NPVariant(nullptr, result);
}

constexpr LONG kRefusedCode = static_cast<LONG>(VekError::kInvalidParameter);

void RunInitialize(const ScriptArguments& args, NPVariant* result) {
    // Pages pass (keyXml) or (algorithm, keyXml); the algorithm is not used.
    std::string keyXml;
    // With 0 or 1 arguments the key XML is read at index 0; with 2 or more it is read at index 1.
    // A refusal answers 0, the same number a failed Initialize gives.
    if (!args.Text(args.Count() >= 2 ? 1 : 0, keyXml)) return RefuseNumber(result, 0);
    SetNumber(result, Initialize(keyXml.c_str()));
}

void RunSetDigestAlg(const ScriptArguments& args, NPVariant* result) {
    std::string digestAlg;
    if (!args.Text(0, digestAlg)) return RefuseNumber(result, kRefusedCode);
    SetNumber(result, SetDigestAlg(digestAlg.c_str()));
}

void RunSetChooseSingleCert(const ScriptArguments& args, NPVariant* result) {
    int32_t choose = 0;
    if (!args.Integer(0, choose)) return RefuseNumber(result, kRefusedCode);
    SetNumber(result, SetChooseSingleCert(choose));
}

void RunAddFilter(const ScriptArguments& args, NPVariant* result) {
    int32_t type = 0;
    std::string value;
    if (!args.Integer(0, type) || !args.Text(1, value)) return RefuseNumber(result, kRefusedCode);
    // A negative type becomes a large unsigned value: -1 is passed as 0xFFFFFFFF.
    SetNumber(result, AddFilter(static_cast<ULONG>(type), value.c_str()));
}

void RunClearFilter(const ScriptArguments&, NPVariant* result) { SetNumber(result, ClearFilter()); }

void RunP1Sign(const ScriptArguments& args, NPVariant* result) {
    std::string data;
    if (!args.Text(0, data)) return RefuseText(result);
    // P1Sign answers with its own static string. char2NPVariant copies it into browser memory
    // before any later call can overwrite it.
    char2NPVariant(P1Sign(data.c_str()), result);
}

void RunP1SignString(const ScriptArguments& args, NPVariant* result) {
    std::string data;
    if (!args.Text(0, data)) return RefuseText(result);
    char2NPVariant(P1SignString(data.c_str()), result);
}

void RunFinalize(const ScriptArguments&, NPVariant* result) { SetNumber(result, Finalize()); }

void RunGetLastError(const ScriptArguments&, NPVariant* result) {
    // The unsigned code is reinterpreted as LONG, and SetNumber keeps its low 32 bits.
    SetNumber(result, static_cast<LONG>(getLastError()));
}

void RunP7Sign(const ScriptArguments& args, NPVariant* result) {
    std::string data;
    int32_t detach = 0;
    int32_t includeCert = 0;
    // All three arguments must be valid; a failure at any one returns empty text without signing.
    if (!args.Text(0, data) || !args.Integer(1, detach) || !args.Integer(2, includeCert)) return RefuseText(result);
    char2NPVariant(P7Sign(data.c_str(), detach, includeCert), result);
}

void RunP7SignString(const ScriptArguments& args, NPVariant* result) {
    std::string data;
    int32_t detach = 0;
    int32_t includeCert = 0;
    if (!args.Text(0, data) || !args.Integer(1, detach) || !args.Integer(2, includeCert)) return RefuseText(result);
    char2NPVariant(P7SignString(data.c_str(), detach, includeCert), result);
}

void RunGetDigestAlg(const ScriptArguments&, NPVariant* result) { char2NPVariant(GetDigestAlg(), result); }

void RunGetSignVersion(const ScriptArguments&, NPVariant* result) { char2NPVariant(GetSignVersion(), result); }

void RunGetSignCert(const ScriptArguments&, NPVariant* result) { char2NPVariant(GetSignCert(), result); }

void RunGetLastErrorMessage(const ScriptArguments&, NPVariant* result) {
    char2NPVariant(GetLastErrorMessage(), result);
}

void RunGetSignCertType(const ScriptArguments&, NPVariant* result) { char2NPVariant(GetSignCertType(), result); }

void RunCallQueueEnable(const ScriptArguments& args, NPVariant* result) {
    int32_t enable = 0;
    int32_t headInfo = 0;
    if (!args.Integer(0, enable) || !args.Integer(1, headInfo)) return RefuseNumber(result, kRefusedCode);
    SetNumber(result, CallQueueEnable(enable, headInfo));
}

void RunCallQueueClear(const ScriptArguments&, NPVariant* result) { SetNumber(result, CallQueueClear()); }

void RunCallQueueGet(const ScriptArguments&, NPVariant* result) { char2NPVariant(CallQueueGet(), result); }

void RunGetCertList(const ScriptArguments& args, NPVariant* result) {
    std::string separatorCert;
    std::string separatorItem;
    if (!args.Text(0, separatorCert) || !args.Text(1, separatorItem)) return RefuseText(result);
    char2NPVariant(GetCertList(separatorCert.c_str(), separatorItem.c_str()), result);
}

void RunCheckCertIsExist(const ScriptArguments& args, NPVariant* result) {
    std::string serial;
    // A refusal answers 0, the same as "not found". Only GetLastError tells the two apart.
    if (!args.Text(0, serial)) return RefuseNumber(result, 0);
    SetNumber(result, CheckCertIsExist(serial.c_str()));
}

using MethodHandler = void (*)(const ScriptArguments& args, NPVariant* result);

// One script method: the name the browser turns into an identifier, and the handler that runs it.
struct ScriptMethod {
    const NPUTF8* name;
    MethodHandler run;
};

// The index is the method's number.
const ScriptMethod kMethods[kMethodCount] = {
    {"Initialize", RunInitialize},
    {"SetDigestAlg", RunSetDigestAlg},
    {"SetChooseSingleCert", RunSetChooseSingleCert},
    {"AddFilter", RunAddFilter},
    {"ClearFilter", RunClearFilter},
    {"P1Sign", RunP1Sign},
    {"P1SignString", RunP1SignString},
    {"Finalize", RunFinalize},
    {"GetLastError", RunGetLastError},
    {"P7Sign", RunP7Sign},
    {"P7SignString", RunP7SignString},
    {"GetDigestAlg", RunGetDigestAlg},
    {"GetSignVersion", RunGetSignVersion},
    {"GetSignCert", RunGetSignCert},
    {"GetLastErrorMessage", RunGetLastErrorMessage},
    {"GetSignCertType", RunGetSignCertType},
    {"CallQueueEnable", RunCallQueueEnable},
    {"CallQueueClear", RunCallQueueClear},
    {"CallQueueGet", RunCallQueueGet},
    {"GetCertList", RunGetCertList},
    {"CheckCertIsExist", RunCheckCertIsExist},
};

// The names in method order, the form getstringidentifiers takes.
std::array<const NPUTF8*, kMethodCount> pluginMethodIdentifierNames = [] {
    // Built at static initialisation from kMethods, so names and handlers share one order and
    // cannot drift apart.
    std::array<const NPUTF8*, kMethodCount> names{};
    for (int i = 0; i < kMethodCount; ++i) names[i] = kMethods[i].name;
    return names;
}();

// The method number of an identifier, -1 for a name that is none of ours.
int MethodNumber(NPIdentifier methodName) {
    // Identifiers are compared by value against the 21 slots in a linear scan. The first match
    // gives the index into kMethods.
    for (int i = 0; i < kMethodCount; ++i) {
        if (pluginMethodIdentifiers[i] == methodName) return i;
    }
    return -1;
}

bool plugin_has_method(NPObject*, NPIdentifier methodName) { return MethodNumber(methodName) >= 0; }

bool plugin_invoke(NPObject*, NPIdentifier methodName, const NPVariant* args, uint32_t argCount, NPVariant* result) {
    const int method = MethodNumber(methodName);
    // An unknown name answers true and leaves result untouched; plugin_has_method already answers
    // false for such a name.
    if (method < 0) return true;
    try {
        kMethods[method].run(ScriptArguments(args, argCount), result);
    } catch (...) {
        // Only copying an argument allocates: the page sees a failed call.
        return false;
    }
    return true;
}

bool plugin_has_property(NPObject*, NPIdentifier) { return false; }

bool plugin_get_property(NPObject*, NPIdentifier, NPVariant*) { return false; }

bool plugin_set_property(NPObject*, NPIdentifier, const NPVariant*) { return false; }

}  // namespace

// With allocate and deallocate null, the browser creates and frees a plain NPObject itself. The
// object carries no state of its own, because every method works on clientTkHandler.
NPClass plugin_class = {
    NP_CLASS_STRUCT_VERSION,
    nullptr,  // allocate
    nullptr,  // deallocate
    nullptr,  // invalidate
    plugin_has_method,
    plugin_invoke,
    nullptr,  // invokeDefault
    plugin_has_property,
    plugin_get_property,
    plugin_set_property,
    nullptr,  // removeProperty
    nullptr,  // enumerate
    nullptr,  // construct
};

void MakeMethodIdentifiers(NPNetscapeFuncs* browserFuncs) {
    // One browser call fills all 21 slots, in kMethods order.
    browserFuncs->getstringidentifiers(pluginMethodIdentifierNames.data(), kMethodCount, pluginMethodIdentifiers);
}

void char2NPVariant(const char* str, NPVariant* result) {
    result->type = NPVariantType_String;
    // The type and an empty value are set before any early return, so every failure path still
    // leaves a valid empty String.
    result->value.stringValue = {nullptr, 0};
    if (!str || !*str || !g_npnfuncs) return;
    const size_t length = std::strlen(str);
    // The copy needs length + 1 bytes, and that size must fit uint32_t for memalloc.
    if (length >= std::numeric_limits<uint32_t>::max()) return;
    auto* copy = static_cast<NPUTF8*>(g_npnfuncs->memalloc(static_cast<uint32_t>(length + 1)));
    if (!copy) return;
    // The terminator is copied too, while the recorded length leaves it out: "abc" takes 4 bytes
    // and has length 3.
    std::memcpy(copy, str, length + 1);
    result->value.stringValue = {copy, static_cast<uint32_t>(length)};
}
