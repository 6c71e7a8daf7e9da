#pragma once
// What an address-field text is, and the short form of an address. Both are plain scans of
// the text, linear in its length and without recursion: the text may be typed, pasted or sent
// by a page, and is classified on the game's thread at every edit.
#include <cstdint>
#include <string>
#include <string_view>

// What the address field of a tab holds.
enum AddressMode : int32_t { Url = 0, Search = 1 };

// Url when the whole text has the shape of a web address: an optional "scheme://", then a
// host-like run of letters, digits, '_', '.' and '-' that holds a dot with a character before
// it and at least one after it, then at least one more character of the URL set. Search
// otherwise. Letters are ASCII only.
AddressMode ClassifyAddressText(std::string_view text);

// Rewrites a URL into the short form shown in the field: a leading lower-case "http://" or
// "https://" and then a leading "www." go, and a first slash that is the last character goes.
void NormalizeDisplayUrl(std::string& url);
