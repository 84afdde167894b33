// The 53 commands a page may send, in the order names are matched.
#include "DispatchCommands.h"

namespace {

// Names the third field, so the three rows that carry a PIN read as such.
constexpr bool kCarriesPin = true;

// Matched first to last by exact comparison; InvokeDOLVClient folds ASCII capitals before the
// lookup, so every name here must be lowercase or it never matches. Several names share a handler,
// such as "getversion" and "getclientversion".
const CommandRow kCommands[] = {
    {"getclientversion", ReplyClientVersion},
    {"setupclient", ReplyZero},
    {"getfinger", ReplyFinger},
    {"setpolicy", ReplyZero},
    {"getauthtoken", ReplyEmpty},
    {"navigateurl", ReplyZero},
    {"executecs", ReplyZero},
    {"setupdatepolicy", ReplyZero},
    {"getclientip", ReplyEmpty},
    {"gwlogout", ReplyZero},
    {"runsetup", ReplyZero},
    {"getdownloadprogress", ReplyEmpty},
    {"isinstallcomplete", ReplyEmpty},
    {"setdolvdownloadpolicy", SetDolvDownloadPolicy},
    {"initialize", Initialize},
    {"setdigestalg", SetDigestAlg},
    {"setchoosesinglecert", SetChooseSingleCert},
    {"setforcepindialog", SetForcePinDialog},
    {"addfilter", AddFilter},
    {"clearfilter", ClearFilter},
    {"p1sign", P1Sign},
    {"p1signstring", P1SignString},
    {"p7sign", P7Sign},
    {"p7signstring", P7SignString},
    {"finalize", Finalize},
    {"getsignversion", GetSignVersion},
    {"getsigncert", GetSignCert},
    {"getlasterror", GetLastErrorText},
    {"getlasterrormessage", GetLastErrorMessage},
    {"destoryauth", ReplyEmpty},
    {"getsigncerttype", GetSignCertType},
    {"getsignhash", GetSignHash},
    {"callqueueenable", CallQueueEnable},
    {"callqueueclear", CallQueueClear},
    {"callqueueget", CallQueueGet},
    {"doclientsecuritycheck", ReplyZero},
    {"getprotocolversion", ReplyProtocolVersion},
    {"changepincode", ChangePinCode, kCarriesPin},
    {"waitsetpolicyfinish", ReplyZero},
    {"getsessiontoken", GetSessionToken},
    {"getversion", ReplyClientVersion},
    {"setlanguage", ReplyZero},
    {"getattribute", GetAttribute},
    {"getpincode", ReplyZero},
    {"messageauth", ReplyEmpty},
    {"getcertlists", GetCertLists},
    {"getcertlist", GetCertList},
    {"setcert", SetCert},
    {"checkcertisexist", CheckCertIsExist},
    {"setpincode", SetPinCode, kCarriesPin},
    {"p7signstrex", P7SignStrEx},
    {"setsessiontoken", SetSessionToken},
    {"p1signwithpin", P1SignWithPin, kCarriesPin},
};

}  // namespace

// Returns the address of a row of the static table, valid for the process's life, and nullptr for
// an unknown name, which then runs nothing and replies "".
const CommandRow* FindCommand(const std::string& name) {
    for (const CommandRow& row : kCommands)
        if (name == row.name) return &row;
    return nullptr;
}

// A key present with a null value counts as absent, so {"isDetach": null} fails. An empty key list
// passes. `params` is an object or null, as InvokeDOLVClient ensures, so isMember does not throw.
bool HasKeys(const Json::Value& params, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (!params.isMember(key) || params[key].isNull()) return false;
    return true;
}
