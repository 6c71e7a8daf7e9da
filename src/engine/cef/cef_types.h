#pragma once
// Plain values of the engine interface: geometry, input events, enumerations, and the structures
// handed to the engine when it starts and when a browser is created. Every structure here is
// standard layout (or holds only CefString members, whose layout is fixed), so the module and the
// engine library agree on it. Structures that start with `size` carry their own byte size; an
// engine refuses a structure whose size it does not know.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "engine/cef/cef_string.h"

// 0xAARRGGBB.
typedef uint32_t cef_color_t;
typedef HCURSOR CefCursorHandle;

class CefRect {
public:
    CefRect() = default;
    CefRect(int x, int y, int width, int height) : x(x), y(y), width(width), height(height) {}
    bool operator==(const CefRect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    bool operator!=(const CefRect& o) const { return !(*this == o); }
    bool IsEmpty() const { return width <= 0 || height <= 0; }
    void Set(int nx, int ny, int nwidth, int nheight) { x = nx, y = ny, width = nwidth, height = nheight; }

    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class CefPoint {
public:
    CefPoint() = default;
    CefPoint(int x, int y) : x(x), y(y) {}
    bool operator==(const CefPoint& o) const { return x == o.x && y == o.y; }
    void Set(int nx, int ny) { x = nx, y = ny; }

    int x = 0;
    int y = 0;
};

class CefSize {
public:
    CefSize() = default;
    CefSize(int width, int height) : width(width), height(height) {}
    bool operator==(const CefSize& o) const { return width == o.width && height == o.height; }

    int width = 0;
    int height = 0;
};

// A read-only list of rectangles, valid for the duration of the call that receives it.
class CefRectList {
public:
    CefRectList() = default;
    CefRectList(const CefRect* rects, size_t count) : rects_(rects), count_(count) {}
    const CefRect* begin() const { return rects_; }
    const CefRect* end() const { return rects_ + count_; }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const CefRect& operator[](size_t index) const { return rects_[index]; }

private:
    const CefRect* rects_ = nullptr;
    size_t count_ = 0;
};

// Modifier and button state carried by input events.
enum cef_event_flags_t : uint32_t {
    EVENTFLAG_NONE = 0,
    EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
    EVENTFLAG_SHIFT_DOWN = 1 << 1,
    EVENTFLAG_CONTROL_DOWN = 1 << 2,
    EVENTFLAG_ALT_DOWN = 1 << 3,
    EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
    EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
    EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
    EVENTFLAG_COMMAND_DOWN = 1 << 7,
    EVENTFLAG_NUM_LOCK_ON = 1 << 8,
    EVENTFLAG_IS_KEY_PAD = 1 << 9,
    EVENTFLAG_IS_LEFT = 1 << 10,
    EVENTFLAG_IS_RIGHT = 1 << 11,
    EVENTFLAG_ALTGR_DOWN = 1 << 12,
};

enum cef_mouse_button_type_t : int32_t {
    MBT_LEFT = 0,
    MBT_MIDDLE = 1,
    MBT_RIGHT = 2,
};

enum cef_key_event_type_t : int32_t {
    KEYEVENT_RAWKEYDOWN = 0,  // a key went down, before any character is produced
    KEYEVENT_KEYDOWN = 1,
    KEYEVENT_KEYUP = 2,
    KEYEVENT_CHAR = 3,
};

struct CefMouseEvent {
    int x = 0;  // page coordinates
    int y = 0;
    uint32_t modifiers = 0;  // cef_event_flags_t
};

struct CefKeyEvent {
    cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
    uint32_t modifiers = 0;  // cef_event_flags_t
    int windows_key_code = 0;
    int native_key_code = 0;  // the lParam of the window message
    int is_system_key = 0;
    wchar_t character = 0;
    wchar_t unmodified_character = 0;
    int focus_on_editable_field = 0;
};

// Which surface a paint or an invalidation is about.
enum cef_paint_element_type_t : int32_t {
    PET_VIEW = 0,   // the page
    PET_POPUP = 1,  // the pop-up widget (a drop-down list, for example)
};

// Where a page asked a new document to open.
enum cef_window_open_disposition_t : int32_t {
    WOD_UNKNOWN = 0,
    WOD_CURRENT_TAB = 1,
    WOD_SINGLETON_TAB = 2,
    WOD_NEW_FOREGROUND_TAB = 3,
    WOD_NEW_BACKGROUND_TAB = 4,
    WOD_NEW_POPUP = 5,
    WOD_NEW_WINDOW = 6,
    WOD_SAVE_TO_DISK = 7,
    WOD_OFF_THE_RECORD = 8,
    WOD_IGNORE_ACTION = 9,
};

// How a navigation came about: a source value in the low byte plus qualifier bits.
enum cef_transition_type_t : uint32_t {
    TT_LINK = 0,
    TT_EXPLICIT = 1,
    TT_AUTO_SUBFRAME = 3,
    TT_MANUAL_SUBFRAME = 4,
    TT_FORM_SUBMIT = 7,
    TT_RELOAD = 8,
    TT_SOURCE_MASK = 0xFF,
    TT_BLOCKED_FLAG = 0x00800000,
    TT_FORWARD_BACK_FLAG = 0x01000000,
    TT_DIRECT_LOAD_FLAG = 0x02000000,
    TT_CHAIN_START_FLAG = 0x10000000,
    TT_CHAIN_END_FLAG = 0x20000000,
    TT_CLIENT_REDIRECT_FLAG = 0x40000000,
    TT_SERVER_REDIRECT_FLAG = 0x80000000,
};

// The page's cursor, by kind (a handle of the system cursor comes with it).
enum cef_cursor_type_t : int32_t {
    CT_POINTER = 0,
    CT_CROSS = 1,
    CT_HAND = 2,
    CT_IBEAM = 3,
    CT_WAIT = 4,
    CT_HELP = 5,
    CT_EASTRESIZE = 6,
    CT_NORTHRESIZE = 7,
    CT_NORTHEASTRESIZE = 8,
    CT_NORTHWESTRESIZE = 9,
    CT_SOUTHRESIZE = 10,
    CT_SOUTHEASTRESIZE = 11,
    CT_SOUTHWESTRESIZE = 12,
    CT_WESTRESIZE = 13,
    CT_NORTHSOUTHRESIZE = 14,
    CT_EASTWESTRESIZE = 15,
    CT_MOVE = 29,
    CT_PROGRESS = 32,
    CT_NODROP = 33,
    CT_NOTALLOWED = 36,
    CT_NONE = 42,
    CT_CUSTOM = 43,
};

// The image of a custom cursor (CT_CUSTOM); empty for the others.
struct CefCursorInfo {
    CefPoint hotspot;
    float image_scale_factor = 0;
    const void* buffer = nullptr;  // BGRA, size.width x size.height
    CefSize size;
};

// Network error codes reported by loads and URL requests (0 is no error).
enum cef_errorcode_t : int32_t {
    ERR_NONE = 0,
    ERR_FAILED = -2,
    ERR_ABORTED = -3,
    ERR_INVALID_ARGUMENT = -4,
    ERR_INVALID_HANDLE = -5,
    ERR_FILE_NOT_FOUND = -6,
    ERR_TIMED_OUT = -7,
    ERR_ACCESS_DENIED = -10,
    ERR_NOT_IMPLEMENTED = -11,
    ERR_CONNECTION_CLOSED = -100,
    ERR_CONNECTION_RESET = -101,
    ERR_CONNECTION_REFUSED = -102,
    ERR_CONNECTION_ABORTED = -103,
    ERR_CONNECTION_FAILED = -104,
    ERR_NAME_NOT_RESOLVED = -105,
    ERR_INTERNET_DISCONNECTED = -106,
    ERR_SSL_PROTOCOL_ERROR = -107,
    ERR_ADDRESS_UNREACHABLE = -109,
    ERR_INVALID_URL = -300,
    ERR_DISALLOWED_URL_SCHEME = -301,
    ERR_UNKNOWN_URL_SCHEME = -302,
    ERR_TOO_MANY_REDIRECTS = -310,
    ERR_EMPTY_RESPONSE = -324,
};

enum cef_urlrequest_status_t : int32_t {
    UR_UNKNOWN = 0,
    UR_SUCCESS = 1,
    UR_IO_PENDING = 2,
    UR_CANCELED = 3,
    UR_FAILED = 4,
};

enum cef_urlrequest_flags_t : int32_t {
    UR_FLAG_NONE = 0,
    UR_FLAG_SKIP_CACHE = 1 << 0,
    UR_FLAG_ONLY_FROM_CACHE = 1 << 1,
    UR_FLAG_DISABLE_CACHE = 1 << 2,
    UR_FLAG_ALLOW_STORED_CREDENTIALS = 1 << 3,
    UR_FLAG_REPORT_UPLOAD_PROGRESS = 1 << 4,
    UR_FLAG_NO_DOWNLOAD_DATA = 1 << 5,
    UR_FLAG_NO_RETRY_ON_5XX = 1 << 6,
    UR_FLAG_STOP_ON_REDIRECT = 1 << 7,
};

// A tri-state browser setting.
enum cef_state_t : int32_t {
    STATE_DEFAULT = 0,
    STATE_ENABLED = 1,
    STATE_DISABLED = 2,
};

enum cef_log_severity_t : int32_t {
    LOGSEVERITY_DEFAULT = 0,
    LOGSEVERITY_VERBOSE = 1,
    LOGSEVERITY_INFO = 2,
    LOGSEVERITY_WARNING = 3,
    LOGSEVERITY_ERROR = 4,
    LOGSEVERITY_FATAL = 5,
    LOGSEVERITY_DISABLE = 99,
};

// What the process entry points get: this module's instance handle.
class CefMainArgs {
public:
    CefMainArgs() = default;
    explicit CefMainArgs(HINSTANCE instance) : instance(instance) {}

    HINSTANCE instance = nullptr;
};

// Process-wide settings for CefInitialize. Every member starts at zero or empty.
struct CefSettings {
    size_t size = sizeof(CefSettings);
    int no_sandbox = 0;
    CefString browser_subprocess_path;
    int multi_threaded_message_loop = 0;  // the engine runs its own UI thread
    int external_message_pump = 0;
    int windowless_rendering_enabled = 0;
    int command_line_args_disabled = 0;
    CefString cache_path;
    CefString root_cache_path;
    CefString user_data_path;
    int persist_session_cookies = 0;
    int persist_user_preferences = 0;
    CefString user_agent;
    CefString product_version;
    CefString locale;
    CefString log_file;
    cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
    CefString javascript_flags;
    CefString resources_dir_path;
    CefString locales_dir_path;
    int pack_loading_disabled = 0;
    int remote_debugging_port = 0;
    int uncaught_exception_stack_size = 0;
    int ignore_certificate_errors = 0;
    cef_color_t background_color = 0;
    CefString accept_language_list;
};

// Per-browser settings for CreateBrowser. Every member starts at zero, empty or STATE_DEFAULT.
struct CefBrowserSettings {
    size_t size = sizeof(CefBrowserSettings);
    // Paints per second of a windowless browser; 0 means the engine's default (30). At most 60.
    int windowless_frame_rate = 0;
    CefString standard_font_family;
    int default_font_size = 0;
    CefString default_encoding;
    cef_state_t remote_fonts = STATE_DEFAULT;
    cef_state_t javascript = STATE_DEFAULT;
    cef_state_t javascript_close_windows = STATE_DEFAULT;
    cef_state_t javascript_access_clipboard = STATE_DEFAULT;
    cef_state_t javascript_dom_paste = STATE_DEFAULT;
    cef_state_t plugins = STATE_DEFAULT;
    cef_state_t image_loading = STATE_DEFAULT;
    cef_state_t local_storage = STATE_DEFAULT;
    cef_state_t databases = STATE_DEFAULT;
    cef_state_t webgl = STATE_DEFAULT;
    cef_color_t background_color = 0;
    CefString accept_language_list;
};

// How a browser is shown. Only windowless browsers are used here: the engine paints into
// buffers handed to the client's render handler instead of into a window.
class CefWindowInfo {
public:
    size_t size = sizeof(CefWindowInfo);
    DWORD ex_style = 0;
    CefString window_name;
    DWORD style = 0;
    CefRect bounds;
    HWND parent_window = nullptr;
    HMENU menu = nullptr;
    int windowless_rendering_enabled = 0;
    int shared_texture_enabled = 0;
    int external_begin_frame_enabled = 0;
    HWND window = nullptr;  // set by the engine for windowed browsers

    // Windowless rendering; the parent (may be null) only owns dialogs and context menus.
    void SetAsWindowless(HWND parent) {
        windowless_rendering_enabled = 1;
        parent_window = parent;
    }
};

// Requested placement of a pop-up window.
struct CefPopupFeatures {
    int x = 0;
    int xSet = 0;
    int y = 0;
    int ySet = 0;
    int width = 0;
    int widthSet = 0;
    int height = 0;
    int heightSet = 0;
    int menuBarVisible = 1;
    int statusBarVisible = 1;
    int toolBarVisible = 1;
    int scrollbarsVisible = 1;
};

// The display the page is shown on.
struct CefScreenInfo {
    float device_scale_factor = 1;
    int depth = 0;
    int depth_per_component = 0;
    int is_monochrome = 0;
    CefRect rect;
    CefRect available_rect;
};
