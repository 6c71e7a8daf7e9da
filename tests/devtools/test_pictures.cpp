/*
 * Encodes a Picture's BGRA pixels into image file bytes and turns any bytes into base64 text. JPEG
 * goes straight through libjpeg-turbo. Every other container goes through the Windows Imaging
 * Component: a COM factory makes an encoder for the container GUID, the encoder writes one frame
 * into a growable in-memory stream, and the stream's bytes are copied out. Both paths return an
 * empty string on any failure, and the WIC path needs COM initialized on the calling thread.
 */
#include "test_pictures.h"

#include <objbase.h>
#include <turbojpeg.h>
#include <wincodec.h>

namespace devtoolstest {
namespace {

// Wine's JPEG encoder takes 24-bit pixels only: libjpeg-turbo encodes the BGRA itself.
std::string EncodeJpeg(const Picture& picture) {
    // tjInitCompress gives null on failure; bytes then stays empty and only the null checks below
    // run.
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::string bytes;
    // The row pitch is width * 4 because each uint32_t pixel is four BGRA bytes. jpeg starts null,
    // so tjCompress2 allocates the output itself and sets size.
    if (encoder && tjCompress2(encoder, reinterpret_cast<const unsigned char*>(picture.pixels.data()), picture.width,
                               picture.width * 4, picture.height, TJPF_BGRA, &jpeg, &size, TJSAMP_420, 85, 0) == 0)
        bytes.assign(reinterpret_cast<const char*>(jpeg), size);
    // Freed whether or not compression succeeded, after bytes has taken its copy.
    tjFree(jpeg);
    if (encoder) tjDestroy(encoder);
    return bytes;
}

}  // namespace

std::string Base64(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Each pass packs up to three bytes into a 24-bit chunk and writes four characters. For 4
    // input bytes, the second pass has one byte, so it writes two characters and "==", 8
    // characters in all.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned chunk = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 2]);
        text += alphabet[(chunk >> 18) & 63];
        text += alphabet[(chunk >> 12) & 63];
        text += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return text;
}

std::string EncodePicture(const Picture& picture, const GUID& container) {
    if (container == GUID_ContainerFormatJpeg) return EncodeJpeg(picture);
    IWICImagingFactory* factory = nullptr;
    IStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    // Each step runs only if the one before succeeded, so a failure skips the rest and leaves
    // encoded false; the releases below still free whatever was made.
    bool encoded =
        SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))) &&
        SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) &&
        SUCCEEDED(factory->CreateEncoder(container, nullptr, &encoder)) &&
        SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
        SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
        SUCCEEDED(frame->SetSize(UINT(picture.width), UINT(picture.height))) &&
        SUCCEEDED(frame->SetPixelFormat(&format)) &&
        SUCCEEDED(frame->WritePixels(UINT(picture.height), UINT(picture.width) * 4,
                                     UINT(picture.pixels.size() * 4),
                                     reinterpret_cast<BYTE*>(const_cast<uint32_t*>(picture.pixels.data())))) &&
        SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
    std::string bytes;
    HGLOBAL memory = nullptr;
    if (encoded && SUCCEEDED(GetHGlobalFromStream(stream, &memory))) {
        STATSTG stat = {};
        // The copy takes the stream's reported size, the bytes the encoder wrote, rather than the
        // size of the memory block behind it.
        stream->Stat(&stat, STATFLAG_NONAME);
        const char* data = static_cast<const char*>(GlobalLock(memory));
        bytes.assign(data, size_t(stat.cbSize.QuadPart));
        GlobalUnlock(memory);
    }
    // Released in reverse order of creation; the stream was made with fDeleteOnRelease TRUE, so
    // its memory goes with it.
    if (frame) frame->Release();
    if (encoder) encoder->Release();
    if (stream) stream->Release();
    if (factory) factory->Release();
    return bytes;
}

}  // namespace devtoolstest
