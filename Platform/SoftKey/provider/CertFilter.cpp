/*
 * Decides whether a certificate record passes the filters a listing received, and renders those
 * filters for the trace. matchesAllFilters requires every filter to match, so an empty list passes
 * every record. matchesFilter compares text fields exactly, except the issuer, which takes
 * '|'-separated alternatives without regard to letter case. It reads numeric filter values in
 * decimal and lets any filter type it has no case for through.
 */
#include "CertFilter.h"

#include "Trace.h"
#include "WideText.h"

#include <cstdlib>

namespace softkey {

namespace {

time_t fromSystemTime(const SYSTEMTIME& value) {
    tm parts = {};
    parts.tm_year = value.wYear - 1900;
    parts.tm_mon = value.wMonth - 1;
    parts.tm_mday = value.wDay;
    parts.tm_hour = value.wHour;
    parts.tm_min = value.wMinute;
    parts.tm_sec = value.wSecond;
    // timegm reads the fields as UTC, matching records whose times were filled from UTC.
    return timegm(&parts);
}

bool equalsExactly(const CVekStringW& field, const std::string& value) { return toUtf8(field) == value; }

bool anyIssuer(const VEK_CERT_INFO& record, const std::string& alternatives) {
    const std::string issuer = toUtf8(record.IssuerDN);
    size_t start = 0;
    for (;;) {
        const size_t bar = alternatives.find('|', start);
        // Each alternative is compared in turn, so "CN=A|CN=B" matches issuer "cn=b". An empty
        // alternative, as after a trailing '|', matches only an empty issuer.
        if (equalsNoCase(issuer,
                         alternatives.substr(start, bar == std::string::npos ? std::string::npos : bar - start)))
            return true;
        if (bar == std::string::npos) return false;
        start = bar + 1;
    }
}

constexpr unsigned long kSigningUsage = 0x80 | 0x40;  // digitalSignature, nonRepudiation

}  // namespace

bool matchesFilter(const VEK_CERT_INFO& record, const VEK_CERT_FILTER_ITEM& filter, time_t now) {
    const std::string value = toUtf8(filter.Value);
    switch (filter.Type) {
        case VEK_CERT_FILTER_ISSUER_DN:
            return anyIssuer(record, value);
        case VEK_CERT_FILTER_SUBJECT_SN:
            return equalsExactly(record.SerialNumber, value);
        case VEK_CERT_FILTER_SUBJECT_DN:
            return equalsExactly(record.SubjectDN, value);
        case VEK_CERT_FILTER_EMAIL:
            return equalsExactly(record.SubjectEmail, value);
        case VEK_CERT_FILTER_BASE64:
            return equalsExactly(record.CertBase64, value);
        case VEK_CERT_FILTER_LIBNAME:
            return equalsExactly(record.InterfaceLibName, value);
        case VEK_CERT_FILTER_KEY_INTERFACE_TYPE:
            // A non-numeric value reads as 0.
            return std::strtol(value.c_str(), nullptr, 10) == static_cast<long>(record.CryptoInterfaceType);
        case VEK_CERT_FILTER_KEY_SPEC: {
            const long wanted = std::strtol(value.c_str(), nullptr, 10);
            // Only 1 and 2 are accepted, and they are tested as bits of KeySpec, so a record with
            // KeySpec 3 would pass both.
            return (wanted == 1 || wanted == 2) && (static_cast<long>(record.KeySpec) & wanted) != 0;
        }
        case VEK_CERT_FILTER_KEY_ATTR_TYPE:
            // "4" asks for a certificate together with its key pair; any other value is compared
            // numerically with CertKeyStatus.
            return value == "4" ? record.CertKeyStatus == VEK_CERT_HAVE_CERT_AND_KEYPAIR
                                : std::strtol(value.c_str(), nullptr, 10) == static_cast<long>(record.CertKeyStatus);
        case VEK_CERT_FILTER_TIME_VALID_TYPE:
            // Only "2" checks validity, inclusive at both ends; any other value passes.
            return value != "2" ||
                   (fromSystemTime(record.EffectiveInfo) <= now && now <= fromSystemTime(record.ExpiredInfo));
        case VEK_CERT_FILTER_KEY_USAGE:
            // A certificate without the extension may be used for anything.
            return value != "2" || record.KeyUsage == 0 || (record.KeyUsage & kSigningUsage) != 0;
        default:
            // Types the software key does not interpret restrict nothing.
            return true;
    }
}

bool matchesAllFilters(const VEK_CERT_INFO& record, const std::vector<VEK_CERT_FILTER_ITEM>& filters, time_t now) {
    for (const VEK_CERT_FILTER_ITEM& filter : filters) {
        if (!matchesFilter(record, filter, now)) return false;
    }
    return true;
}

std::string describeFilters(const std::vector<VEK_CERT_FILTER_ITEM>& filters) {
    std::string text;
    for (const VEK_CERT_FILTER_ITEM& filter : filters) {
        if (!text.empty()) text += ";";
        // Each filter traces as "<type>:<escaped value>", joined by ';'. Escaping keeps a ';'
        // inside a value from splitting the list: type 3 with value "a;b" gives "3:a%3Bb".
        text += std::to_string(static_cast<int>(filter.Type)) + ":" + traceEscape(toUtf8(filter.Value));
    }
    return text;
}

}  // namespace softkey
