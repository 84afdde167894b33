// The certificates the software key offers for a key list: every device whose token.ini
// names the library and interface type of a key record (and its product identifier when
// the record asks for one) shows its certificates, devices and names in sorted order.
// The library names are labels only; nothing is loaded.
#pragma once

#include "Device.h"
#include "StoreCache.h"
#include "VekKeyTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace softkey {

struct CatalogEntry {
    Device device;
    CertEntry entry;
    std::shared_ptr<const ParsedCertificate> parsed;
    tag_VEK_KEY_INFO_EX key;  // the record the device answers for

    X509* cert() const { return parsed->cert.get(); }
    const CertSummary& summary() const { return parsed->summary; }
};

bool deviceAnswers(const Device& device, const tag_VEK_KEY_INFO_EX& key);

// Files are read through `cache`; each call counts as one listing of it.
std::vector<CatalogEntry> buildCatalog(StoreCache& cache, const std::string& root,
                                       const std::vector<tag_VEK_KEY_INFO_EX>& keys);

// The entry a certificate record names: same library, issuer DN and serial number.
bool findByIdentity(const std::vector<CatalogEntry>& catalog, const VEK_CERT_INFO& record, CatalogEntry& found);
// The first entry with this serial number (hex, any letter case).
bool findBySerial(const std::vector<CatalogEntry>& catalog, const std::string& serial, CatalogEntry& found);

// The record of an entry; PINs are never filled and the handles stay NULL.
void fillCertRecord(const CatalogEntry& entry, VEK_CERT_INFO& record);

}  // namespace softkey
