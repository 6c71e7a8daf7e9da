#include "image_decoder.h"

#include <objbase.h>
#include <spng.h>
#include <turbojpeg.h>
#include <wincodec.h>
#include <windows.h>

#include <cstring>
#include <memory>

#include "libjpeg-turbo-config.h"

namespace devtools {
namespace {

#define ORV_TEXT(x) #x
#define ORV_VERSION_TEXT(x) ORV_TEXT(x)
const char VersionText[] = "libjpeg-turbo " ORV_VERSION_TEXT(LIBJPEG_TURBO_VERSION);

const int MaxSide = 16384;

// Each byte's value in the base64 alphabet; Skipped for line breaks, Invalid for the rest.
const unsigned char Invalid = 0xFF, Skipped = 0xFE;
struct Base64Table {
    unsigned char values[256];
    Base64Table() {
        for (unsigned char& value : values) value = Invalid;
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
        values['\r'] = values['\n'] = Skipped;
    }
};
const Base64Table Base64Values;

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

bool IsPng(const void* bytes, size_t size) {
    return size >= 8 && std::memcmp(bytes, "\x89PNG\r\n\x1A\n", 8) == 0;
}

// Ancillary chunks a page's frame has no use for are bounded, and so is what they may hold.
const size_t MaxChunkBytes = 1 << 20;
const size_t MaxChunkCache = 4 << 20;

}  // namespace

// A frame's text is a few hundred kilobytes: written straight into the sized string, not byte
// by byte.
bool DecodeBase64(const char* text, size_t length, std::string* bytes) {
    bytes->resize(length / 4 * 3 + 3);
    char* out = &(*bytes)[0];
    size_t written = 0;
    unsigned buffer = 0;
    int bits = 0;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=') break;
        unsigned value = Base64Values.values[c];
        if (value == Skipped) continue;
        if (value == Invalid) {
            bytes->clear();
            return false;
        }
        buffer = (buffer << 6) | value;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[written++] = static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    bytes->resize(written);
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
    if (IsPng(bytes, size)) return DecodePng(bytes, size, image, error);
    return Fail(error, "neither PNG nor JPEG");
}

bool DecodePng(const void* bytes, size_t size, DecodedImage* image, std::string* error) {
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> png(spng_ctx_new(0), spng_ctx_free);
    if (!png) return Fail(error, "the PNG decoder could not start");
    spng_set_image_limits(png.get(), MaxSide, MaxSide);
    spng_set_chunk_limits(png.get(), MaxChunkBytes, MaxChunkCache);
    spng_ihdr header = {};
    size_t decodedSize = 0;
    int status = spng_set_png_buffer(png.get(), bytes, size);
    if (status == 0) status = spng_get_ihdr(png.get(), &header);
    if (status == 0) status = spng_decoded_image_size(png.get(), SPNG_FMT_RGBA8, &decodedSize);
    if (status != 0) return Fail(error, std::string("PNG header: ") + spng_strerror(status));
    std::vector<uint32_t> pixels(static_cast<size_t>(header.width) * header.height);
    if (decodedSize != pixels.size() * 4) return Fail(error, "PNG of an unexpected size");
    status = spng_decode_image(png.get(), pixels.data(), decodedSize, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (status != 0) return Fail(error, std::string("PNG data: ") + spng_strerror(status));
    // RGBA in memory to BGRA: red and blue change places.
    for (uint32_t& pixel : pixels) pixel = (pixel & 0xFF00FF00u) | ((pixel & 0xFFu) << 16) | ((pixel >> 16) & 0xFFu);
    image->width = static_cast<int>(header.width);
    image->height = static_cast<int>(header.height);
    image->pixels.swap(pixels);
    return true;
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
        // The image's own buffer is decoded into when it has the room (the engine hands in the
        // buffer of a frame it let go): a new 3.6 MB buffer for every frame cost as much as
        // the decoding.
        std::vector<uint32_t> pixels;
        pixels.swap(image->pixels);
        pixels.resize(static_cast<size_t>(width) * height);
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
        *image = DecodedImage();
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
