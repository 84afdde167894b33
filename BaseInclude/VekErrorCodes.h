// The system's error codes, each named once; code and contract comments use these names.
// A code is 0 for success or a 32-bit value whose high half tells its family:
// 0xE000 general, 0xE001 pipe IPC, 0xE002 USB key, client certificate and secure
// channel, 0xE003 connection, 0xA00F answers of a gateway server, 0x8000 and 0x8100
// the sockets and the HTTP client (whose 8-byte all-ones result, no 32-bit code, is
// kSocketFailure in VekSocket.h). The message table (VekUsbKeyErrorMessage.h) holds
// the texts; the toolkit's own small codes 1 to 11 are the enumeration XQSA_ERROR of
// XQSA.h. A new code joins its family here.
#pragma once

#include "VEKType.h"

namespace VekError {

// General (0xE00000xx): failures the toolkit and the crypto provider report, many in the sense of PKCS#11.
inline constexpr ULONG kFailed = 0xE0000001UL;
inline constexpr ULONG kCancelled = 0xE0000002UL;
inline constexpr ULONG kInvalidParameter = 0xE0000003UL;
inline constexpr ULONG kBufferTooSmall = 0xE0000004UL;
inline constexpr ULONG kOutOfMemory = 0xE0000005UL;
inline constexpr ULONG kNotSupported = 0xE0000008UL;
inline constexpr ULONG kInvalidHandle = 0xE000000BUL;
inline constexpr ULONG kCreateObjectFailed = 0xE000000CUL;
inline constexpr ULONG kInvalidObject = 0xE000000DUL;
inline constexpr ULONG kObjectNotFound = 0xE000000EUL;
inline constexpr ULONG kFileReadFailed = 0xE0000012UL;
inline constexpr ULONG kFileWriteFailed = 0xE0000013UL;
inline constexpr ULONG kTimedOut = 0xE0000016UL;  // a connection, handshake, send or receive ran out of time
inline constexpr ULONG kInvalidMechanism = 0xE0000029UL;
inline constexpr ULONG kKeyNotFound = 0xE000002CUL;
inline constexpr ULONG kPinIncorrect = 0xE0000056UL;
inline constexpr ULONG kPinLocked = 0xE0000057UL;
inline constexpr ULONG kPinLenRange = 0xE0000059UL;
inline constexpr ULONG kCertNotFound = 0xE0000061UL;
inline constexpr ULONG kHashFailed = 0xE0000066UL;
inline constexpr ULONG kNoCertSelected = 0xE0000078UL;
inline constexpr ULONG kDataTooShort = 0xE0000083UL;  // a result whose size query reported no text
inline constexpr ULONG kDataNotReady = 0xE0000084UL;

// Pipe IPC (0xE001xxxx): a request of the pipe-IPC endpoint that was malformed, not delivered or not answered.
inline constexpr ULONG kPipeBadExtendSize = 0xE0010003UL;  // a request's fields do not fit its payload
inline constexpr ULONG kPipeSendFailed = 0xE0010004UL;     // not connected, registered or sent
inline constexpr ULONG kPipeNoReply = 0xE0010005UL;        // no valid reply within the wait

// Secure channel (0xE002xxxx, beside the client certificate's): the TLS session with a server.
inline constexpr ULONG kServerCertExpired = 0xE002000CUL;    // the server's certificate is out of date
inline constexpr ULONG kSecureChannelFailed = 0xE0020010UL;  // any other handshake or verification failure

// Sockets (IVEKSocket, 8-byte results; other failures are the system's error number).
inline constexpr ULONG kSocketBadAddress = 0x80000001UL;    // connect to address 0 or port 0
inline constexpr ULONG kSocketNotConnected = 0x80000003UL;  // send or receive with no open connection

// HTTP client (0x8100xxxx).
inline constexpr ULONG kHttpBadRequest = 0x81000001UL;      // no or refused URL, or no method
inline constexpr ULONG kHttpResponseLimit = 0x81000002UL;   // the response passed a size limit or could not be stored
inline constexpr ULONG kHttpBodyIncomplete = 0x81000003UL;  // the connection ended or failed before the body's end

}  // namespace VekError
