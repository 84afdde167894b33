// The MD5 digest of a file as text: a transfer check of the downloaded package against
// the digest the update service announced (not a security check).
#pragma once

// 32 lower-case hexadecimal digits and a terminator (33 bytes) into `v`; 0, or -1 when the
// file cannot be opened or read (then `v` is not written).
int GetMD5V(char* v, const char* fileName);
