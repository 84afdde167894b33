/*
 * Matches the store's devices to the key records a caller lists and turns each matching device's
 * certificates into catalog entries and VEK_CERT_INFO records. buildCatalog takes the devices in
 * the store's order and picks the first key record each one answers for. It reads the device's
 * file list and parsed certificates through the StoreCache, leaves out certificates that do not
 * parse, and then ends the cache's listing. findByIdentity and findBySerial scan a built catalog
 * and return its first hit, and fillCertRecord turns an entry into the record the toolkit
 * receives.
 */
#include "Catalog.h"

#include "WideText.h"

#include <cstring>

namespace softkey {

namespace {

// A fixed-size char field need not be NUL-terminated; strnlen stops at the field's size, so a
// field filled to its last byte still ends inside it.
std::string fixedText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

void toSystemTime(time_t value, SYSTEMTIME& out) {
    tm parts = {};
    // The time is converted as UTC and milliseconds are set to 0.
    gmtime_r(&value, &parts);
    out.wYear = static_cast<WORD>(parts.tm_year + 1900);
    out.wMonth = static_cast<WORD>(parts.tm_mon + 1);
    out.wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    out.wDay = static_cast<WORD>(parts.tm_mday);
    out.wHour = static_cast<WORD>(parts.tm_hour);
    out.wMinute = static_cast<WORD>(parts.tm_min);
    out.wSecond = static_cast<WORD>(parts.tm_sec);
    out.wMilliseconds = 0;
}

void setText(CVekStringW& field, const std::string& utf8) { field = fromUtf8(utf8).c_str(); }

}  // namespace

bool deviceAnswers(const Device& device, const tag_VEK_KEY_INFO_EX& key) {
    const TokenConfig& config = device.config();
    // Library name and interface type must both match. The product identifier is compared only
    // when the record enables it, so a device with a pvid still answers a record that does not ask
    // for one.
    if (fixedText(key.InterfaceLibName, sizeof(key.InterfaceLibName)) != config.libname) return false;
    if (static_cast<int>(key.CryptoInterfaceType) != config.interfaceType) return false;
    if (key.PVIDEnable && fixedText(key.PVID, sizeof(key.PVID)) != config.pvid) return false;
    return true;
}

std::vector<CatalogEntry> buildCatalog(StoreCache& cache, const std::string& root,
                                       const std::vector<tag_VEK_KEY_INFO_EX>& keys) {
    std::vector<CatalogEntry> catalog;
    for (const Device& device : TokenStore(root).devices(cache)) {
        const tag_VEK_KEY_INFO_EX* key = nullptr;
        // Only the first matching record is kept for a device, so a device appears once even when
        // several records name it.
        for (const tag_VEK_KEY_INFO_EX& candidate : keys) {
            if (deviceAnswers(device, candidate)) {
                key = &candidate;
                break;
            }
        }
        if (!key) continue;
        const std::shared_ptr<const std::vector<std::string>> files = cache.deviceFiles.get(device.dir());
        // A device whose file list cannot be had contributes nothing, and the other devices are
        // still listed.
        if (!files) continue;
        for (const CertEntry& entry : device.certificates(*files)) {
            std::shared_ptr<const ParsedCertificate> parsed = cache.certificates.get(entry.certPath);
            // A certificate that does not parse is left out; the entry shares the parsed
            // certificate with the cache instead of copying it.
            if (parsed) catalog.push_back(CatalogEntry{device, entry, std::move(parsed), *key});
        }
    }
    // Called once per buildCatalog, even when no device matched, so the cache counts every
    // listing.
    cache.endListing();
    return catalog;
}

bool findByIdentity(const std::vector<CatalogEntry>& catalog, const VEK_CERT_INFO& record, CatalogEntry& found) {
    const std::string library = toUtf8(record.InterfaceLibName);
    const std::string issuer = toUtf8(record.IssuerDN);
    const std::string serial = toUtf8(record.SerialNumber);
    for (const CatalogEntry& item : catalog) {
        // The library name must match exactly; the issuer DN and serial are compared without
        // regard to letter case.
        if (item.device.config().libname == library && equalsNoCase(item.summary().issuerDN, issuer) &&
            equalsNoCase(item.summary().serialHex, serial)) {
            found = item;
            return true;
        }
    }
    return false;
}

bool findBySerial(const std::vector<CatalogEntry>& catalog, const std::string& serial, CatalogEntry& found) {
    for (const CatalogEntry& item : catalog) {
        if (equalsNoCase(item.summary().serialHex, serial)) {
            found = item;
            return true;
        }
    }
    return false;
}

void fillCertRecord(const CatalogEntry& item, VEK_CERT_INFO& record) {
    const CertSummary& s = item.summary();
    // The unique id joins device and certificate names: device "a" with certificate "b" gives
    // "a/b".
    setText(record.VEKCertUniqueID, item.device.name() + "/" + item.entry.name);
    setText(record.SubjectCN, s.subjectCN);
    setText(record.SubjectDN, s.subjectDN);
    setText(record.IssuerCN, s.issuerCN);
    setText(record.IssuerDN, s.issuerDN);
    setText(record.IssuerReverseDN, s.issuerReverseDN);
    setText(record.SerialNumber, s.serialHex);
    toSystemTime(s.notBefore, record.EffectiveInfo);
    toSystemTime(s.notAfter, record.ExpiredInfo);
    setText(record.CertBase64, s.base64);
    setText(record.SubjectEmail, s.email);
    // A certificate without a key path is reported as certificate only.
    record.CertKeyStatus = item.entry.keyPath.empty() ? VEK_CERT_HAVE_CERT_ONLY : VEK_CERT_HAVE_CERT_AND_KEYPAIR;
    record.AsymmAlg = static_cast<VEK_ASYMM_ALG>(s.asymmAlg);
    // A record that leaves a hash unknown gets SHA-256 for RSA and SM3 for SM2.
    record.RSAHashALg = item.key.RSAHashALg != VEK_HASH_ALG_UNKNOWN ? item.key.RSAHashALg : VEK_HASH_ALG_SHA256;
    record.SM2HashALg = item.key.SM2HashALg != VEK_HASH_ALG_UNKNOWN ? item.key.SM2HashALg : VEK_HASH_ALG_SM3;
    record.KeySpec = static_cast<VEK_KEY_SPEC>(s.keySpec);
    record.KeyUsage = s.keyUsage;
    record.CryptoInterfaceType = item.key.CryptoInterfaceType;
    // The library name and version come from the key record the device answered for.
    setText(record.InterfaceLibName, fixedText(item.key.InterfaceLibName, sizeof(item.key.InterfaceLibName)));
    setText(record.Version, std::to_string(item.key.LibVersion));
    setText(record.ApplicationName, "SoftKey");
    setText(record.ContainerName, item.entry.name);
    setText(record.DeviceName, item.device.displayName());
    // PINs are cleared and handles set to NULL so that nothing earlier survives in a reused
    // record.
    record.UserPin.Empty();
    record.AdminPin.Empty();
    record.CertificateHandle = nullptr;
    record.DeviceHandle = nullptr;
    setText(record.ProvName, "VEK SoftKey");
}

}  // namespace softkey
