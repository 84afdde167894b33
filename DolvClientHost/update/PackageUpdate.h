// One update after the service announced a package: download it and its ".sig" into
// the download directory, check digest, release signature and package fields, and hand
// it to the installer. Each step that fails, a download too, logs its line and ends the
// update; the two downloaded files are removed whatever happened (dpkg's output stays in
// "dpkg.log").
#pragma once

#include "UpdateLoop.h"

#include <string>

enum class UpdateOutcome {
    kNothingFetched,  // the download directory was refused before any download
    kNotInstalled,    // a download failed, a check refused the package, or dpkg failed
    kInstalled,       // dpkg installed it (exit status 0)
};

UpdateOutcome DownloadAndInstall(const UpdateSettings& settings, const std::string& packageUrl,
                                 const std::string& announcedMd5);
