// Reading the built Debian packages for the package tests: where they are, their
// control fields and file lists, their files unpacked, and what an ELF file holds (its
// dynamic section through readelf, its loaded bytes through objcopy).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vektest {

// dpkg --print-architecture.
std::string debArchitecture();
// <build>/packages/<name>_<version>_<arch>.deb.
std::string packageFile(const std::string& name);
std::string mainPackage();
std::string softkeyPackage();

// One control field ("" when absent).
std::string controlField(const std::string& deb, const std::string& field);
// A control-archive member (conffiles, postinst, ...); "" when absent.
std::string controlMember(const std::string& deb, const std::string& member);
// Paths of the regular files and links in the package, as "/opt/...".
std::set<std::string> packageFiles(const std::string& deb);
// The package's directories, as "/var/..." (no trailing slash) with their mode and
// owner as dpkg-deb lists them: "drwx------ root/root".
std::map<std::string, std::string> packageDirectories(const std::string& deb);
// Unpacks the package's files under `dir`.
bool unpack(const std::string& deb, const std::string& dir);

struct DynamicSection {
    std::vector<std::string> needed;
    std::string runpathText;           // RUNPATH, else RPATH, as written
    std::vector<std::string> runpath;  // the same split at ':'
};
DynamicSection dynamicSection(const std::string& elf);

// The run path of what the packages install: the installation directory, then $ORIGIN.
std::string installedRunPath();
// The run path of the build tree's programs: $ORIGIN, padded with '/' to the installed
// one's length so the install can write that over it.
std::string buildRunPath();

// The bytes an ELF file has the loader map (objcopy -O binary), "" when unreadable.
std::string loadedImage(const std::string& elf);
// True when the file still has a symbol table (not stripped).
bool hasSymbolTable(const std::string& elf);

}  // namespace vektest

// The package suites run in the normal build; a sanitizer build's programs need the
// sanitizer runtimes, so what dpkg-shlibdeps and the loader see is not the package's.
#ifdef VEK_TEST_SANITIZED_BUILD
#define VEK_REQUIRE_PACKAGE() GTEST_SKIP() << "sanitizer build: its programs need the sanitizer runtimes"
#else
#define VEK_REQUIRE_PACKAGE() \
    ASSERT_TRUE(vektest::fileExists(vektest::mainPackage())) << "no " << vektest::mainPackage()
#endif
