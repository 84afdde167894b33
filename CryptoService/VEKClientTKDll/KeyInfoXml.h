// Reading a key XML (<authinfo><liblist><lib .../>...</liblist></authinfo>) into key
// records for the crypto provider. Library names end up loaded by the provider into
// processes that may run as root, so only names the dynamic loader resolves from
// root-owned library directories or the installation directory are accepted.
#pragma once

#include "SmartList.h"
#include "VEKType.h"
#include "VekKeyTypes.h"

#include <string>

namespace vektk {

// Key-type name of the key XML (any letter case) to its interface type; 0 otherwise.
VEK_CRYPTO_INTERFACE_TYPE EnumCryptoInterfaceType(LPCTSTR pszInterfaceType);

// Appends one record per <lib> element, in document order; 0, or kFailed for a
// NULL, empty or broken document, a missing authinfo or liblist, a bad base64 value
// or a refused library name (records appended before stay).
ULONG ParseKeyInfoXml(LPCSTR lpszXMLBuffer, CSmartList<tag_VEK_KEY_INFO_EX>& keyList);

// "" when the provider may load `name`, else why not.
std::string CheckInterfaceLibName(const std::string& name);

}  // namespace vektk
