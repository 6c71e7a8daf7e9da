#include "image_decoder.h"

#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

namespace devtools {
namespace {

int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

template <typename T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr() {
        if (p) p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
};

// Each decoding thread's own (the frame worker, the UI thread, a test's thread), made on its
// first use and released by that thread before it leaves COM.
thread_local IWICImagingFactory* ThreadFactory = nullptr;

IWICImagingFactory* Factory() {
    if (!ThreadFactory)
        CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&ThreadFactory));
    return ThreadFactory;
}

}  // namespace

bool DecodeBase64(const char* text, size_t length, std::string* bytes) {
    bytes->clear();
    bytes->reserve(length / 4 * 3);
    unsigned buffer = 0;
    int bits = 0;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=') break;
        if (c == '\r' || c == '\n') continue;
        int value = Base64Value(c);
        if (value < 0) return false;
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes->push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return true;
}

void ReleaseImageDecoder() {
    if (ThreadFactory) ThreadFactory->Release();
    ThreadFactory = nullptr;
}

bool DecodeImage(const void* bytes, size_t size, DecodedImage* image) {
    IWICImagingFactory* factory = Factory();
    if (!factory || size == 0 || size > 0x7FFFFFFF) return false;
    ComPtr<IWICStream> stream;
    if (FAILED(factory->CreateStream(&stream))) return false;
    if (FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(bytes)), static_cast<DWORD>(size))))
        return false;
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)))
        return false;
    ComPtr<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, &frame))) return false;
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(&converter))) return false;
    if (FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)))
        return false;
    UINT width = 0, height = 0;
    if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 || width > 16384 || height > 16384)
        return false;
    image->pixels.resize(static_cast<size_t>(width) * height);
    UINT stride = width * 4;
    if (FAILED(converter->CopyPixels(nullptr, stride, stride * height, reinterpret_cast<BYTE*>(image->pixels.data()))))
        return false;
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    return true;
}

}  // namespace devtools
