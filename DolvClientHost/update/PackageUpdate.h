// One update after the service announced a package: download it and its ".sig" into
// the download directory, check digest, release signature and package fields, and hand
// it to the installer. Each step that fails, a download too, logs its line and ends the
// update; the two downloaded files are removed whatever happened (dpkg's output stays in
// "dpkg.log").
#pragma once

#include "UpdateLoop.h"

#include <string>

void DownloadAndInstall(const UpdateSettings& settings, const std::string& packageUrl, const std::string& announcedMd5);
