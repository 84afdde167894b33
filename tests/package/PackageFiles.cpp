/*
 * Locates the built .deb files and reads them through dpkg-deb, readelf and objcopy, turning each
 * tool's printed text into strings, sets and maps for the package tests. Each reader starts its
 * own process and parses the output line by line with the local trimmed, split and bracketed
 * helpers. Nothing is cached, so debArchitecture runs dpkg again for every package path. The
 * readers that check the exit status return empty on failure; the others parse whatever output
 * came back.
 */
#include "PackageFiles.h"

#include "TestSupport.h"

#include <VekBuildConfig.h>

#include <sstream>

namespace vektest {
namespace {

// Strips only trailing newlines and spaces, so tool output such as "amd64\n" compares equal to a
// plain word; leading whitespace and tabs stay.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// getline yields no part after a separator at the very end, so "a:b:" gives two parts, while
// "a::b" gives three with an empty middle one; empty text gives none.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// The text between the first '[' and the following ']' of `line`.
std::string bracketed(const std::string& line) {
    // Without a '[' the second find starts at npos and also returns npos, so a line with no
    // brackets yields "".
    const auto open = line.find('[');
    const auto close = line.find(']', open);
    return open == std::string::npos || close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

}  // namespace

// trimmed drops the newline that follows the printed architecture name.
std::string debArchitecture() { return trimmed(runProcess({"dpkg", "--print-architecture"}).output); }

std::string packageFile(const std::string& name) {
    // For example, a name "app", version "1.2" and architecture "amd64" give <package
    // dir>/app_1.2_amd64.deb.
    return std::string(VEK_TEST_PACKAGE_DIR) + "/" + name + "_" + VEK_CLIENT_VERSION + "_" + debArchitecture() + ".deb";
}

std::string mainPackage() { return packageFile(VEK_APP_ID); }
std::string softkeyPackage() { return packageFile(std::string(VEK_APP_ID) + "-softkey"); }

std::string controlField(const std::string& deb, const std::string& field) {
    // The exit status is not checked; the result is the trimmed output as printed.
    return trimmed(runProcess({"dpkg-deb", "-f", deb, field}).output);
}

std::string controlMember(const std::string& deb, const std::string& member) {
    ProcessResult r = runProcess({"dpkg-deb", "-I", deb, member});
    // A failing dpkg-deb, as for an absent member, gives "" rather than its error text.
    return r.exited && r.exitCode == 0 ? r.output : "";
}

std::set<std::string> packageFiles(const std::string& deb) {
    std::set<std::string> files;
    for (const auto& line : split(runProcess({"dpkg-deb", "-c", deb}).output, '\n')) {
        // Entries whose mode field starts with 'd' are directories and are left to
        // packageDirectories; regular files and links pass.
        if (line.empty() || line[0] == 'd') continue;
        // "<mode> <owner> <size> <date> <time> ./path[ -> target]"
        const auto start = line.find(" ./");
        if (start == std::string::npos) continue;
        // Starting two characters in keeps the '/' of " ./", so "./opt/x" becomes "/opt/x".
        std::string path = line.substr(start + 2);
        const auto arrow = path.find(" -> ");
        // A link listed as "/usr/lib/a -> b" keeps only its own path.
        if (arrow != std::string::npos) path.resize(arrow);
        files.insert(path);
    }
    return files;
}

std::map<std::string, std::string> packageDirectories(const std::string& deb) {
    std::map<std::string, std::string> dirs;
    for (const auto& line : split(runProcess({"dpkg-deb", "-c", deb}).output, '\n')) {
        if (line.empty() || line[0] != 'd') continue;
        // "<mode> <owner> <size> <date> <time> ./path/"
        const auto start = line.find(" ./");
        if (start == std::string::npos) continue;
        std::string path = line.substr(start + 2);
        // The root entry "./" becomes "/" and keeps its slash, because its size is 1.
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        std::stringstream fields(line);
        std::string mode, owner;
        // The first two whitespace-separated fields are the mode and owner/group, e.g.
        // "drwx------" and "root/root".
        fields >> mode >> owner;
        dirs[path] = mode + " " + owner;
    }
    return dirs;
}

bool unpack(const std::string& deb, const std::string& dir) {
    ProcessResult r = runProcess({"dpkg-deb", "-x", deb, dir});
    return r.exited && r.exitCode == 0;
}

DynamicSection dynamicSection(const std::string& elf) {
    DynamicSection section;
    std::string rpath;
    for (const auto& line : split(runProcess({"readelf", "-d", "-W", elf}).output, '\n')) {
        // Each NEEDED line adds one library name from readelf's brackets, in listed order.
        if (line.find("(NEEDED)") != std::string::npos) section.needed.push_back(bracketed(line));
        if (line.find("(RUNPATH)") != std::string::npos) section.runpathText = bracketed(line);
        if (line.find("(RPATH)") != std::string::npos) rpath = bracketed(line);
    }
    // RUNPATH wins; RPATH is used only when the RUNPATH text is empty.
    if (section.runpathText.empty()) section.runpathText = rpath;
    // With one ':' more, a trailing empty entry stays an entry of its own.
    if (!section.runpathText.empty()) section.runpath = split(section.runpathText + ":", ':');
    // For example, runpathText "/a:" becomes "/a::" and splits into "/a" and "", while "/a" gives
    // just "/a".
    return section;
}

// For example, an install directory "/opt/x" gives "/opt/x:$ORIGIN".
std::string installedRunPath() { return std::string(VEK_INSTALL_DIR) + ":$ORIGIN"; }

std::string buildRunPath() {
    std::string path = "$ORIGIN";
    // The 7-character "$ORIGIN" is padded with '/' to the installed path's length; against the
    // 14-character "/opt/x:$ORIGIN" the result is "$ORIGIN///////".
    path.resize(installedRunPath().size(), '/');
    return path;
}

std::string loadedImage(const std::string& elf) {
    TempDir dir;
    const std::string image = dir.file("image");
    ProcessResult r = runProcess({"objcopy", "-O", "binary", elf, image});
    // The image is read while dir is still in scope; a failed objcopy gives "".
    return r.exited && r.exitCode == 0 ? readFile(image) : std::string();
}

bool hasSymbolTable(const std::string& elf) {
    // The spaces on both sides keep a longer section name that merely starts with .symtab from
    // matching.
    return runProcess({"readelf", "-S", "-W", elf}).output.find(" .symtab ") != std::string::npos;
}

}  // namespace vektest
