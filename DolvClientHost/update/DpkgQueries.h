// What the update loop asks dpkg and its tools about a downloaded package and the
// installation, each tool run as ToolProcess.h says.
#pragma once

#include <string>

struct PackageFields {
    std::string package, version, architecture;
};

// "dpkg-deb -f <file> Package Version Architecture"; false when it fails.
bool ReadPackageFields(const std::string& packageFile, PackageFields& fields);

// "dpkg --print-architecture", without its line end; empty when it fails.
std::string HostArchitecture();

// "dpkg --compare-versions <candidate> gt <current>" succeeded.
bool IsNewerVersion(const std::string& candidate, const std::string& current);

// The version dpkg reports for the installed package `name`, or `fallback` when it is
// not installed (or dpkg cannot tell).
std::string InstalledVersion(const std::string& name, const std::string& fallback);
