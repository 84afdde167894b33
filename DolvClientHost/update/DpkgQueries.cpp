/*
 * Runs dpkg, dpkg-deb and dpkg-query through RunTool and turns their output into package fields,
 * an architecture, a version comparison or an installed version. Each function treats a tool that
 * did not run or exited nonzero as failure.
 */
#include "DpkgQueries.h"

#include "ToolProcess.h"

#include <cctype>
#include <sstream>

namespace {

// Absolute paths, so the search path never chooses which tool runs.
constexpr char kDpkg[] = "/usr/bin/dpkg";
constexpr char kDpkgDeb[] = "/usr/bin/dpkg-deb";
constexpr char kDpkgQuery[] = "/usr/bin/dpkg-query";

// Strips trailing CR and LF: "amd64\n" becomes "amd64".
std::string WithoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// dpkg's version syntax, starting with a digit, so a version is never read as an option.
bool IsVersionText(const std::string& text) {
    // "1:2.0~rc1-3" passes; "-1" fails at its first character.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    for (char c : text)
        if (!isalnum(static_cast<unsigned char>(c)) && std::string(".+~:-").find(c) == std::string::npos) return false;
    return true;
}

}  // namespace

bool ReadPackageFields(const std::string& packageFile, PackageFields& fields) {
    const ToolResult run = RunTool({kDpkgDeb, "-f", packageFile, "Package", "Version", "Architecture"});
    if (!run.ran || run.exitStatus != 0) return false;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(": ");
        // Lines without ": " are skipped, and a field absent from the output leaves its member as
        // it was.
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        const std::string value = WithoutLineEnd(line.substr(colon + 2));
        if (name == "Package") fields.package = value;
        if (name == "Version") fields.version = value;
        if (name == "Architecture") fields.architecture = value;
    }
    // Success means only that dpkg-deb exited with 0; callers must check which fields were filled.
    return true;
}

std::string HostArchitecture() {
    const ToolResult run = RunTool({kDpkg, "--print-architecture"});
    return run.ran && run.exitStatus == 0 ? WithoutLineEnd(run.output) : std::string();
}

bool IsNewerVersion(const std::string& candidate, const std::string& current) {
    if (!IsVersionText(candidate) || !IsVersionText(current)) return false;
    // Exit status 0 means the candidate is strictly greater than the current version.
    const ToolResult run = RunTool({kDpkg, "--compare-versions", candidate, "gt", current});
    return run.ran && run.exitStatus == 0;
}

std::string InstalledVersion(const std::string& name, const std::string& fallback) {
    const ToolResult run = RunTool({kDpkgQuery, "-W", "-f=${db:Status-Status}|${Version}", name});
    static const std::string kInstalled = "installed|";
    // The output looks like "installed|1.2.3"; any other status, such as "config-files|1.2.3",
    // gives the fallback.
    if (!run.ran || run.exitStatus != 0 || run.output.compare(0, kInstalled.size(), kInstalled) != 0) return fallback;
    const std::string version = WithoutLineEnd(run.output.substr(kInstalled.size()));
    return version.empty() ? fallback : version;
}
