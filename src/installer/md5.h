#pragma once
// MD5 (RFC 1321) through Windows CNG, fed in blocks: the digests of runtime files on disk and
// of downloads while they arrive.
#include <windows.h>
#include <bcrypt.h>
#include <cstddef>
#include <string>

class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void Update(const void* data, size_t size);
    // Finishes the digest: 32 lower-case hexadecimal digits, or "" if CNG failed at any step
    // (an empty result never equals a manifest digest).
    std::string HexDigest();

private:
    BCRYPT_HASH_HANDLE hash_ = nullptr;
    bool failed_ = false;
};
