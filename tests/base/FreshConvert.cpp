// Converts a text as this process's very first library call and prints the length and
// the code units: "wide <text>" narrow-to-wide, "narrow" the wide text "ab€€c" to narrow.
#include "VEKCstring.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "wide") == 0) {
        CString wide(static_cast<LPCSTR>(argv[2]));
        std::printf("%d", wide.GetLength());
        for (int i = 0; i < wide.GetLength(); ++i)
            std::printf(" %X", static_cast<unsigned>(static_cast<LPCTSTR>(wide)[i]));
    } else if (argc >= 2 && std::strcmp(argv[1], "narrow") == 0) {
        CStringA narrow(static_cast<LPCWSTR>(L"ab\u20AC\u20ACc"));
        std::printf("%d", narrow.GetLength());
        for (int i = 0; i < narrow.GetLength(); ++i)
            std::printf(" %02X", static_cast<unsigned char>(narrow.GetString()[i]));
    } else {
        return 2;
    }
    std::printf("\n");
    return 0;
}
