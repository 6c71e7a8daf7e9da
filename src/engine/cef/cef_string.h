#pragma once
// The engine's string: UTF-16, as the engine and Windows use it, converted from and to UTF-8
// (the module's own text) at the boundary.
//
// Layout across the library boundary: { wchar_t* str; size_t length; }, the characters always
// allocated from the process heap (HeapAlloc on GetProcessHeap()), which every module of the
// process shares. Either side may therefore free or replace a string the other created (an
// out-parameter such as OnTooltip's text), and a CefString may be passed by pointer or
// reference and returned by value between the module and the engine library.
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>

static_assert(sizeof(wchar_t) == 2, "the engine's strings are UTF-16");

class CefString {
public:
    CefString() = default;
    CefString(const wchar_t* text) { Assign(text, text ? std::wcslen(text) : 0); }
    CefString(const wchar_t* text, size_t length) { Assign(text, length); }
    CefString(const std::wstring& text) { Assign(text.data(), text.size()); }
    // From UTF-8.
    CefString(const char* utf8) { FromString(utf8 ? std::string(utf8) : std::string()); }
    CefString(const std::string& utf8) { FromString(utf8); }
    CefString(const CefString& other) { Assign(other.str_, other.length_); }
    CefString(CefString&& other) noexcept : str_(other.str_), length_(other.length_) {
        other.str_ = nullptr;
        other.length_ = 0;
    }
    ~CefString() { Free(); }

    CefString& operator=(const CefString& other) {
        if (this != &other) Assign(other.str_, other.length_);
        return *this;
    }
    CefString& operator=(CefString&& other) noexcept {
        if (this != &other) {
            Free();
            str_ = other.str_;
            length_ = other.length_;
            other.str_ = nullptr;
            other.length_ = 0;
        }
        return *this;
    }

    // Never null: an empty string gives L"".
    const wchar_t* c_str() const { return str_ ? str_ : L""; }
    size_t length() const { return length_; }
    size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    void clear() { Free(); }

    std::wstring ToWString() const { return std::wstring(c_str(), length_); }
    void FromWString(const std::wstring& text) { Assign(text.data(), text.size()); }

    // To UTF-8; an unpaired surrogate becomes U+FFFD.
    std::string ToString() const {
        if (length_ == 0) return std::string();
        int bytes = WideCharToMultiByte(CP_UTF8, 0, str_, static_cast<int>(length_), nullptr, 0, nullptr, nullptr);
        std::string out(bytes > 0 ? static_cast<size_t>(bytes) : 0, '\0');
        if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, str_, static_cast<int>(length_), &out[0], bytes, nullptr, nullptr);
        return out;
    }
    // From UTF-8; an invalid sequence becomes U+FFFD.
    void FromString(const std::string& utf8) {
        Free();
        if (utf8.empty()) return;
        int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        if (units <= 0 || !Allocate(static_cast<size_t>(units))) return;
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), str_, units);
    }

    int compare(const CefString& other) const {
        size_t common = length_ < other.length_ ? length_ : other.length_;
        int order = common ? std::wmemcmp(c_str(), other.c_str(), common) : 0;
        if (order != 0) return order;
        return length_ < other.length_ ? -1 : (length_ > other.length_ ? 1 : 0);
    }
    bool operator==(const CefString& other) const { return compare(other) == 0; }
    bool operator!=(const CefString& other) const { return compare(other) != 0; }
    bool operator<(const CefString& other) const { return compare(other) < 0; }

private:
    void Assign(const wchar_t* text, size_t length) {
        if (length == 0 || !text) {
            Free();
            return;
        }
        wchar_t* old = str_;
        str_ = nullptr;
        length_ = 0;
        if (Allocate(length)) std::memcpy(str_, text, length * sizeof(wchar_t));
        if (old) HeapFree(GetProcessHeap(), 0, old);
    }
    // Room for length units plus a terminator; on failure the string stays empty.
    bool Allocate(size_t length) {
        if (length >= (SIZE_MAX / sizeof(wchar_t)) - 1) return false;
        str_ = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, (length + 1) * sizeof(wchar_t)));
        if (!str_) return false;
        str_[length] = L'\0';
        length_ = length;
        return true;
    }
    void Free() {
        if (str_) HeapFree(GetProcessHeap(), 0, str_);
        str_ = nullptr;
        length_ = 0;
    }

    wchar_t* str_ = nullptr;
    size_t length_ = 0;
};
