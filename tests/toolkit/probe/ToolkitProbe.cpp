// toolkit_probe: drives the toolkit in a process of its own, one command per argument
// group, printing one line per command:
//   preload <library>   load a stand-in provider by path before the toolkit needs one
//   init <xml-file>     XQSA_Initialize with the file's text ("init ok" / "init null")
//   check               XQSA_CheckCertIsExist on the newest handle ("check <result>")
//   finalize            XQSA_Finalize on the newest handle
//   copy <src> <dst>    copy a file, creating the destination's folders
//   race <xml-file> <n> n threads run their first XQSA_Initialize at the same moment,
//                       then each handle is checked ("race <handles made>")
#include "XQSA.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string readAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<HANDLE> handles;
    for (int i = 1; i < argc; ++i) {
        const std::string command = argv[i];
        if (command == "preload" && i + 1 < argc) {
            const bool ok = dlopen(argv[++i], RTLD_NOW) != nullptr;
            std::printf("preload %s\n", ok ? "ok" : "failed");
        } else if (command == "init" && i + 1 < argc) {
            const std::string xml = readAll(argv[++i]);
            HANDLE h = XQSA_Initialize(xml.c_str());
            std::printf("\ninit %s\n", h ? "ok" : "null");
            if (h) handles.push_back(h);
        } else if (command == "check") {
            int exists = 0;
            const int r = handles.empty() ? -100 : XQSA_CheckCertIsExist(handles.back(), "01", &exists);
            std::printf("check %d\n", r);
        } else if (command == "finalize") {
            if (!handles.empty()) {
                XQSA_Finalize(handles.back());
                handles.pop_back();
            }
            std::printf("finalize\n");
        } else if (command == "race" && i + 2 < argc) {
            const std::string xml = readAll(argv[i + 1]);
            const int n = std::atoi(argv[i + 2]);
            i += 2;
            std::vector<HANDLE> made(static_cast<size_t>(n), nullptr);
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < n; ++t)
                threads.emplace_back([&, t] {
                    ++ready;
                    while (ready.load() < n) std::this_thread::yield();
                    made[static_cast<size_t>(t)] = XQSA_Initialize(xml.c_str());
                });
            for (auto& thread : threads) thread.join();
            int count = 0;
            for (HANDLE h : made) {
                if (!h) continue;
                ++count;
                int exists = 0;
                XQSA_CheckCertIsExist(h, "01", &exists);
                handles.push_back(h);
            }
            std::printf("race %d\n", count);
        } else if (command == "copy" && i + 2 < argc) {
            const std::filesystem::path to = argv[i + 2];
            std::error_code ec;
            std::filesystem::create_directories(to.parent_path(), ec);
            std::filesystem::copy_file(argv[i + 1], to, std::filesystem::copy_options::overwrite_existing, ec);
            std::printf("copy %s\n", ec ? "failed" : "ok");
            i += 2;
        } else {
            std::fprintf(stderr, "unknown command %s\n", command.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    for (HANDLE h : handles) XQSA_Finalize(h);
    return 0;
}
