#include "installer/md5.h"

#include <algorithm>

namespace {

// One provider for the process: opening it is far dearer than a hash, and a provider handle
// may be shared by threads.
BCRYPT_ALG_HANDLE Md5Provider() {
    static BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_MD5_ALGORITHM, nullptr, 0)))
            handle = nullptr;
        return handle;
    }();
    return provider;
}

}  // namespace

Md5::Md5() {
    BCRYPT_ALG_HANDLE provider = Md5Provider();
    // No object buffer: CNG allocates the hash state itself.
    failed_ = provider == nullptr ||
              !BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash_, nullptr, 0, nullptr, 0, 0));
}

Md5::~Md5() {
    if (hash_) BCryptDestroyHash(hash_);
}

void Md5::Update(const void* data, size_t size) {
    auto bytes = static_cast<const UCHAR*>(const_cast<void*>(data));
    while (!failed_ && size > 0) {
        ULONG piece = static_cast<ULONG>(std::min<size_t>(size, 0x40000000));
        failed_ = !BCRYPT_SUCCESS(BCryptHashData(hash_, const_cast<UCHAR*>(bytes), piece, 0));
        bytes += piece;
        size -= piece;
    }
}

std::string Md5::HexDigest() {
    UCHAR digest[16];
    if (failed_ || !BCRYPT_SUCCESS(BCryptFinishHash(hash_, digest, sizeof digest, 0))) {
        failed_ = true;
        return std::string();
    }
    failed_ = true;  // a finished hash takes no more data
    static const char hexDigits[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = hexDigits[digest[i] >> 4];
        text[2 * i + 1] = hexDigits[digest[i] & 15];
    }
    return text;
}
