// The filter lists handed to the provider's listing: the caller's filters with
// the fixed items each kind of operation appends. The caller's list is only read.
#pragma once

#include "SmartList.h"
#include "VekKeyTypes.h"

typedef CSmartList<tag_VEK_CERT_FILTER_ITEM> CCertFilterList;

namespace CertFilters {

// Listing and PKCS#1 dialog: key pair on the device, signature key, valid now.
CCertFilterList ForListing(const CCertFilterList& callerFilters);
// PKCS#7 dialog: key pair on the device, signing key usage, valid now.
CCertFilterList ForP7Dialog(const CCertFilterList& callerFilters);
// Naming a certificate: the listing items and the serial number.
CCertFilterList ForSerial(const CCertFilterList& callerFilters, const wchar_t* serial);
// Existence check: the serial number alone, whatever the caller's filters.
CCertFilterList SerialOnly(const wchar_t* serial);

}  // namespace CertFilters
