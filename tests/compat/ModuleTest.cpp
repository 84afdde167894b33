/*
 * Loads a test shared library through the LoadLibrary family, narrow and wide, plain and Ex, and
 * checks each handle with one shared routine. That routine calls an exported function, looks up an
 * absent name and a NULL name, and unloads the library. Wide names are turned into narrow ones
 * before loading, which sets the limits tested here: non-ASCII names are converted in the locale,
 * and paths must stay below 1024 bytes. NULL, empty, nonexistent or unconvertible names must yield
 * NULL.
 */
#include "CompatTestHelpers.h"
#include "TestSupport.h"
#include "VEKInterface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace vektest;
using compattest::widen;

namespace {

const std::string kModule = builtFile("libvektest_module.so");

int callAnswer(HMODULE module) {
    // A missing export gives -1, which no check accepts, so a failed lookup shows as a mismatch
    // instead of a crash.
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module, "vektest_module_answer"));
    return answer ? answer() : -1;
}

// A loaded module answers through its exported function, then unloads.
void expectWorkingModule(HMODULE module) {
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(callAnswer(module), 42);
    EXPECT_EQ(GetProcAddress(module, "no_such_symbol"), nullptr);
    EXPECT_EQ(GetProcAddress(module, nullptr), nullptr);
    // FreeLibrary must return exactly TRUE, not just any non-zero value.
    EXPECT_EQ(FreeLibrary(module), TRUE);
}

TEST(Modules, NarrowNames) {
    expectWorkingModule(LoadLibraryA(kModule.c_str()));
    expectWorkingModule(LoadLibraryExA(kModule.c_str(), nullptr, 0x8));
}

TEST(Modules, WideNamesAreConvertedInTheLocale) {
    TempDir dir;
    std::filesystem::copy_file(kModule, dir.file("\xe6\xa8\xa1\xe5\x9d\x97.so"));
    const std::wstring wide = widen(dir.path()) + L"/\u6a21\u5757.so";
    expectWorkingModule(LoadLibraryW(wide.c_str()));
    expectWorkingModule(LoadLibraryExW(wide.c_str(), nullptr, 0));
}

// A library whose path is 1024 bytes or longer loads by its narrow name only.
TEST(Modules, WideNamesStopBelow1024Bytes) {
    TempDir dir;
    std::string path = dir.path();
    // Each step adds 201 bytes, so the path passes 1100 bytes even from a short temporary
    // directory, and every component stays within the usual 255-byte name limit.
    while (path.size() < 1100) {
        path += "/" + std::string(200, 'd');
        std::filesystem::create_directory(path);
    }
    path += "/lib.so";
    std::filesystem::copy_file(kModule, path);
    ASSERT_GE(path.size(), 1024u);
    expectWorkingModule(LoadLibraryA(path.c_str()));
    // The same file that loads by its narrow name fails by its wide name, so the refusal comes
    // from the length of the name, not from the file.
    EXPECT_EQ(LoadLibraryW(widen(path).c_str()), nullptr);
}

TEST(Modules, RefusedNames) {
    // 0xD800 alone is an unpaired surrogate, so this name cannot be converted, and the W call must
    // fail instead of loading a partly converted name.
    const wchar_t unconvertible[] = {L'a', static_cast<wchar_t>(0xD800), L'\0'};
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(LoadLibraryExA(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(LoadLibraryA("/nonexistent/libnothing.so"), nullptr);
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    EXPECT_EQ(LoadLibraryW(L""), nullptr);
    EXPECT_EQ(LoadLibraryExW(L"", nullptr, 0), nullptr);
    EXPECT_EQ(LoadLibraryW(unconvertible), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "vektest_module_answer"), nullptr);
    EXPECT_EQ(FreeLibrary(nullptr), FALSE);
}

}  // namespace
