/*
 * Builds the certificate filter lists for the provider's listing. Each list starts as a copy of
 * the caller's list, so the caller's items come first and the fixed items follow in a set order.
 * ForListing and ForP7Dialog differ only in their purpose item. ForSerial extends the ForListing
 * result with the serial number, while SerialOnly ignores the caller's filters entirely.
 */
#include "CertFilters.h"

namespace CertFilters {
namespace {

void Append(CCertFilterList& list, VEK_CERT_FILTER_TYPE type, const wchar_t* value) {
    list.AddItem(tag_VEK_CERT_FILTER_ITEM(type, value));
}

// The caller's items, then: key pair on the device, the purpose, valid now.
CCertFilterList WithFixedItems(const CCertFilterList& callerFilters, VEK_CERT_FILTER_TYPE purposeType,
                               const wchar_t* purposeValue) {
    // The fixed items go onto this new list, so the handle's filters look the same before and
    // after every operation.
    CCertFilterList list(callerFilters);
    Append(list, VEK_CERT_FILTER_KEY_ATTR_TYPE, L"4");
    Append(list, purposeType, purposeValue);
    Append(list, VEK_CERT_FILTER_TIME_VALID_TYPE, L"2");
    return list;
}

}  // namespace

CCertFilterList ForListing(const CCertFilterList& callerFilters) {
    return WithFixedItems(callerFilters, VEK_CERT_FILTER_KEY_SPEC, L"1");
}

CCertFilterList ForP7Dialog(const CCertFilterList& callerFilters) {
    return WithFixedItems(callerFilters, VEK_CERT_FILTER_KEY_USAGE, L"2");
}

CCertFilterList ForSerial(const CCertFilterList& callerFilters, const wchar_t* serial) {
    CCertFilterList list = ForListing(callerFilters);
    Append(list, VEK_CERT_FILTER_SUBJECT_SN, serial);
    return list;
}

CCertFilterList SerialOnly(const wchar_t* serial) {
    CCertFilterList list;
    Append(list, VEK_CERT_FILTER_SUBJECT_SN, serial);
    return list;
}

}  // namespace CertFilters
