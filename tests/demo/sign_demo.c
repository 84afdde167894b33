/* Signs a text through the toolkit's C interface with a certificate named by
 * its serial number and its PIN, no dialog:
 *   vek_sign_demo <key-xml-file> <serial> <pin> <text>
 * Prints "certificate: <base64>", "type: <key algorithm>", "digest: <digest>"
 * and "signature: <base64 PKCS#7 signed data>"; exits non-zero on failure. */
#include "XQSA.h"

#include <stdio.h>
#include <stdlib.h>

/* The shape shared by the toolkit's text getters: the handle, a buffer or NULL, and an in/out
   size; a return of 0 is success. */
typedef int (*TextGetter)(HANDLE, char*, int*);

/* The two-call convention: ask for the size, then fetch into a zeroed buffer. */
static char* fetch(HANDLE handle, TextGetter getter) {
    int size = 0;
    /* The first call passes NULL to learn the size; a failure or a size of 0 or less gives NULL
       with nothing allocated. The caller frees a non-NULL result. */
    if (getter(handle, NULL, &size) != 0 || size <= 0) return NULL;
    char* text = calloc((size_t)size, 1);
    if (text && getter(handle, text, &size) != 0) {
        free(text);
        return NULL;
    }
    return text;
}

static char* readWholeFile(const char* path) {
    FILE* file = fopen(path, "rb");
    if (!file) return NULL;
    char* text = NULL;
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    if (size >= 0 && fseek(file, 0, SEEK_SET) == 0) {
        /* One extra zeroed byte so the whole file can be used as a C string; any failed seek, tell
           or short read gives NULL. */
        text = calloc((size_t)size + 1, 1);
        if (text && fread(text, 1, (size_t)size, file) != (size_t)size) {
            free(text);
            text = NULL;
        }
    }
    fclose(file);
    return text;
}

/* Always returns 1 so each failing step can assign it straight to status; the code is printed as
   eight hex digits. */
static int report(HANDLE handle, const char* step, int code) {
    char* message = fetch(handle, XQSA_GetLastErrorMessage);
    fprintf(stderr, "%s failed: 0x%08X %s\n", step, (unsigned)code, message ? message : "");
    free(message);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s <key-xml-file> <serial> <pin> <text>\n", argv[0]);
        return 2;
    }
    char* keyXml = readWholeFile(argv[1]);
    if (!keyXml) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    HANDLE handle = XQSA_Initialize(keyXml);
    free(keyXml);
    if (!handle) {
        fprintf(stderr, "the toolkit could not be initialised (is libVEKCrypto64.so beside it?)\n");
        return 1;
    }

    int status = 0;
    int code;
    /* The toolkit's success codes differ: SetCert and SetPinCode succeed with 1, while
       SetDigestAlg and P7SignStrEx succeed with 0. The else-if chain stops at the first step that
       fails. */
    if ((code = XQSA_SetCert(handle, argv[2])) != 1) {
        status = report(handle, "choosing the certificate", code);
    } else if ((code = XQSA_SetPinCode(handle, argv[3])) != 1) {
        status = report(handle, "setting the PIN", code);
    } else if ((code = XQSA_SetDigestAlg(handle, "SHA256")) != 0) {
        status = report(handle, "choosing the digest", code);
    } else if ((code = XQSA_P7SignStrEx(handle, argv[4], 0, 0, 1)) != 0) {
        status = report(handle, "signing", code);
    } else {
        char* cert = fetch(handle, XQSA_GetSignCert);
        char* type = fetch(handle, XQSA_GetSignCertType);
        char* digest = fetch(handle, XQSA_GetDigestAlg);
        char* signature = fetch(handle, XQSA_GetP7SignResult);
        /* All four results must be fetched for any to be printed; otherwise the toolkit's last
           error is reported. free() on a NULL pointer does nothing, so each result can be freed
           whatever was fetched. */
        if (cert && type && digest && signature) {
            printf("certificate: %s\ntype: %s\ndigest: %s\nsignature: %s\n", cert, type, digest, signature);
        } else {
            status = report(handle, "fetching the results", XQSA_GetLastError(handle));
        }
        free(cert);
        free(type);
        free(digest);
        free(signature);
    }
    /* Reached on every path once Initialize has returned a handle, whether or not any step failed. */
    XQSA_Finalize(handle);
    return status;
}
