// Runs one TLS socket or https request in a process of its own, so that the library
// it loads is the one the environment offers: "init" initialises a TLS socket, connects
// and destroys it; "https <url>" makes one request. Results are printed in hex.
#include "HttpTransfer.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc >= 2 && strcmp(argv[1], "init") == 0) {
        {
            CVEKSocketSSL socket;
            printf("init %lx\n", socket.Init());
            printf("connect %lx\n", socket.ConnectServer(inet_addr("127.0.0.1"), 8443));
            socket.SetTimeOut(1, 1);
            printf("destroying\n");
        }
        printf("end\n");
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "https") == 0) {
        const std::string url(argv[2]);
        const std::wstring wideUrl(url.begin(), url.end());
        {
            CHttpTransfer transfer(FALSE);
            CSmartBuffer ack;
            printf("request %lx\n", transfer.HttpRequest(wideUrl.c_str(), L"GET", nullptr, nullptr, 0, ack));
            printf("destroying\n");
        }
        printf("end\n");
        return 0;
    }
    fprintf(stderr, "usage: http_probe init | https <url>\n");
    return 2;
}
