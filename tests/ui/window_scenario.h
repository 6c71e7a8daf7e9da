#pragma once
// What the browser window's scenarios in the game stand-in share: the settings they start
// from and the window's place as a saved "orvelane.json" holds it.
#include <jansson.h>

#include <string>

namespace uitest {

const char Homepage[] = "http://home.test/?standin-title=Home";
const char SearchUrl[] = "http://search.test/find?q=";

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Place {
    long long x = 0, y = 0, w = 0, h = 0;
    bool dark = false;
    bool read = false;
};

// The window's place and the theme from a saved "orvelane.json" as the stand-in reported it
// (line breaks escaped as "\n").
inline Place SavedPlace(std::string text) {
    for (size_t at = 0; (at = text.find("\\n", at)) != std::string::npos; ++at) text.replace(at, 2, "\n");
    Place place;
    json_error_t error;
    json_t* root = json_loads(text.c_str(), 0, &error);
    json_t* config = json_object_get(root, "config");
    json_t* rect = json_object_get(json_object_get(config, "window"), "rect");
    if (rect) {
        place.x = json_integer_value(json_object_get(rect, "x"));
        place.y = json_integer_value(json_object_get(rect, "y"));
        place.w = json_integer_value(json_object_get(rect, "w"));
        place.h = json_integer_value(json_object_get(rect, "h"));
        place.dark = json_is_true(json_object_get(config, "dark-theme"));
        place.read = true;
    }
    json_decref(root);
    return place;
}

}  // namespace uitest
