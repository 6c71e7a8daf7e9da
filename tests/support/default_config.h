#pragma once
// What the module writes for the settings a fresh module starts with, byte for byte: two-space
// indentation, members in the program's order, CR LF line breaks, no line break at the end.

namespace testsupport {

inline const char DefaultConfigFile[] =
    "{\r\n"
    "  \"config\": {\r\n"
    "    \"dark-theme\": false,\r\n"
    "    \"assets-checking\": true,\r\n"
    "    \"activation\": {\r\n"
    "      \"keys\": [\r\n"
    "        \"lshift\",\r\n"
    "        \"tab\"\r\n"
    "      ],\r\n"
    "      \"chat-cmd\": \"orv\"\r\n"
    "    },\r\n"
    "    \"window\": {\r\n"
    "      \"rect\": {\r\n"
    "        \"x\": 0,\r\n"
    "        \"y\": -1000,\r\n"
    "        \"w\": 1280,\r\n"
    "        \"h\": 770\r\n"
    "      },\r\n"
    "      \"view-alpha\": 255\r\n"
    "    },\r\n"
    "    \"homepage\": \"https://www.google.com/\",\r\n"
    "    \"search-url\": \"https://www.google.com/search?q=\",\r\n"
    "    \"restore-tabs\": true,\r\n"
    "    \"internal\": {\r\n"
    "      \"enable-autoplay\": true,\r\n"
    "      \"enable-media-stream\": false,\r\n"
    "      \"show-fps-counter\": false\r\n"
    "    }\r\n"
    "  }\r\n"
    "}";

}  // namespace testsupport
