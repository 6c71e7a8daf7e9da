#pragma once
// What an address-field text is, the address it loads, and the short form of an address. All
// are plain scans of the text, linear in its length and without recursion: the text may be
// typed, pasted or sent by a page, and is classified on the game's thread at every edit.
#include <cstdint>
#include <string>
#include <string_view>

// What the address field of a tab holds.
enum AddressMode : int32_t { Url = 0, Search = 1 };

// Url when the text, without the white space around it, is an address as a desktop browser
// takes one: a web or file address with its scheme ("https://...", "about:blank"), or a host
// without one: a name with a dot whose last label has two characters or more and is not a
// number, "localhost", an IPv4 address or a bracketed IPv6 address, each with an optional port
// and then a path, query or fragment without white space. Search otherwise.
AddressMode ClassifyAddressText(std::string_view text);

// The address a Url text loads: as typed when it has a scheme, else with "http://" for
// localhost and literal IP addresses and "https://" for names.
std::string AddressToLoad(std::string_view text);

// Search words as a query value: UTF-8 bytes percent-encoded, a space as '+', letters, digits
// and "-_.~" as they are; the white space around the words is dropped.
std::string EncodeSearchWords(std::string_view words);

// Rewrites a URL into the short form shown in the field: a leading lower-case "http://" or
// "https://" and then a leading "www." go, and a first slash that is the last character goes.
void NormalizeDisplayUrl(std::string& url);
