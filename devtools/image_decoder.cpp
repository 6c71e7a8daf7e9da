#include "image_decoder.h"

#include <objbase.h>
#include <turbojpeg.h>
#include <wincodec.h>
#include <windows.h>

#include <cstring>

#include "libjpeg-turbo-config.h"

namespace devtools {
namespace {

#define ORV_TEXT(x) #x
#define ORV_VERSION_TEXT(x) ORV_TEXT(x)
const char VersionText[] = "libjpeg-turbo " ORV_VERSION_TEXT(LIBJPEG_TURBO_VERSION);

const int MaxSide = 16384;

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
// first use and released by that thread (the WIC factory before it leaves COM).
thread_local IWICImagingFactory* ThreadFactory = nullptr;
thread_local tjhandle ThreadJpeg = nullptr;

IWICImagingFactory* Factory() {
    if (!ThreadFactory)
        CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&ThreadFactory));
    return ThreadFactory;
}

tjhandle JpegDecompressor() {
    if (!ThreadJpeg) ThreadJpeg = tjInitDecompress();
    return ThreadJpeg;
}

bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

bool IsJpeg(const void* bytes, size_t size) {
    return size >= 3 && std::memcmp(bytes, "\xFF\xD8\xFF", 3) == 0;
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
    if (ThreadJpeg) tjDestroy(ThreadJpeg);
    ThreadJpeg = nullptr;
}

const char* JpegDecoderVersion() { return VersionText; }

bool DecodeImage(const void* bytes, size_t size, DecodedImage* image, std::string* error) {
    if (IsJpeg(bytes, size)) return DecodeJpeg(bytes, size, image, error);
    return DecodeWithWic(bytes, size, image, error);
}

bool DecodeJpeg(const void* bytes, size_t size, DecodedImage* image, std::string* error) {
    tjhandle jpeg = JpegDecompressor();
    if (!jpeg) return Fail(error, "the JPEG decoder could not start");
    if (size == 0 || size > 0x7FFFFFFF) return Fail(error, "no JPEG or one over 2 GB");
    auto* data = static_cast<const unsigned char*>(bytes);
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    std::string failure;
    if (tjDecompressHeader3(jpeg, data, static_cast<unsigned long>(size), &width, &height, &subsampling, &colorspace) != 0) {
        failure = std::string("JPEG header: ") + tjGetErrorStr2(jpeg);
    } else if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide) {
        return Fail(error, "JPEG of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    } else {
        std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
        // A warning (a truncated or corrupt stream, which libjpeg would fill in grey) fails the
        // frame too, and a progressive image may not have endless scans.
        if (tjDecompress2(jpeg, data, static_cast<unsigned long>(size), reinterpret_cast<unsigned char*>(pixels.data()),
                          width, width * 4, height, TJPF_BGRA, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) == 0) {
            image->width = width;
            image->height = height;
            image->pixels.swap(pixels);
            return true;
        }
        failure = std::string("JPEG data: ") + tjGetErrorStr2(jpeg);
    }
    // A decompressor that failed half-way keeps the broken stream's state and would refuse the
    // next good frame: the next decoding starts a new one.
    tjDestroy(jpeg);
    ThreadJpeg = nullptr;
    return Fail(error, failure);
}

bool DecodeWithWic(const void* bytes, size_t size, DecodedImage* image, std::string* error) {
    IWICImagingFactory* factory = Factory();
    if (!factory) return Fail(error, "no imaging component");
    if (size == 0 || size > 0x7FFFFFFF) return Fail(error, "no image or one over 2 GB");
    ComPtr<IWICStream> stream;
    if (FAILED(factory->CreateStream(&stream))) return Fail(error, "no stream");
    if (FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(bytes)), static_cast<DWORD>(size))))
        return Fail(error, "no stream");
    ComPtr<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)))
        return Fail(error, "not an image the imaging component reads");
    ComPtr<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, &frame))) return Fail(error, "no frame in the image");
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(&converter))) return Fail(error, "no format converter");
    if (FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)))
        return Fail(error, "the image cannot be converted to BGRA");
    UINT width = 0, height = 0;
    if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 || width > MaxSide || height > MaxSide)
        return Fail(error, "image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    UINT stride = width * 4;
    if (FAILED(converter->CopyPixels(nullptr, stride, stride * height, reinterpret_cast<BYTE*>(pixels.data()))))
        return Fail(error, "the image's data is corrupt or cut short");
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    image->pixels.swap(pixels);
    return true;
}

}  // namespace devtools
