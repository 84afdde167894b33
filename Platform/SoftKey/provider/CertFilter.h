// What each filter type means to the software key; a certificate is listed when it
// meets every item (see README.md for the table).
#pragma once

#include "VekKeyTypes.h"

#include <ctime>
#include <string>
#include <vector>

namespace softkey {

bool matchesFilter(const VEK_CERT_INFO& record, const VEK_CERT_FILTER_ITEM& filter, time_t now);
bool matchesAllFilters(const VEK_CERT_INFO& record, const std::vector<VEK_CERT_FILTER_ITEM>& filters, time_t now);

// "TYPE:VALUE;TYPE:VALUE" with trace escaping, in the order received.
std::string describeFilters(const std::vector<VEK_CERT_FILTER_ITEM>& filters);

}  // namespace softkey
