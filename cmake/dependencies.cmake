# Dependencies prepared by scripts/setup under .deps/ (never copied into the repository).

# jansson, built statically per target.
add_library(jansson STATIC IMPORTED GLOBAL)
set_target_properties(jansson PROPERTIES
  IMPORTED_LOCATION ${ORV_DEPS}/${ORV_TRIPLE}/lib/libjansson.a
  INTERFACE_INCLUDE_DIRECTORIES ${ORV_DEPS}/${ORV_TRIPLE}/include)

# libjpeg-turbo's TurboJPEG library with its SIMD code, built statically per target.
add_library(turbojpeg STATIC IMPORTED GLOBAL)
set_target_properties(turbojpeg PROPERTIES
  IMPORTED_LOCATION ${ORV_DEPS}/${ORV_TRIPLE}/lib/libturbojpeg.a
  INTERFACE_INCLUDE_DIRECTORIES ${ORV_DEPS}/${ORV_TRIPLE}/include)
# Its licence: the project's own (LICENSE.md) and the IJG's, which it names (README.ijg).
set(ORV_LIBJPEG_TURBO_LICENSE ${CMAKE_BINARY_DIR}/LICENSE-libjpeg-turbo.txt)
file(READ ${ORV_DEPS}/libjpeg-turbo/LICENSE.md libjpeg_turbo_license)
file(READ ${ORV_DEPS}/libjpeg-turbo/README.ijg libjpeg_turbo_ijg)
file(WRITE ${ORV_LIBJPEG_TURBO_LICENSE}.in "${libjpeg_turbo_license}\n\n--- README.ijg ---\n\n${libjpeg_turbo_ijg}")
configure_file(${ORV_LIBJPEG_TURBO_LICENSE}.in ${ORV_LIBJPEG_TURBO_LICENSE} COPYONLY)  # rewritten only when it changes

# libspng with zlib, compiled from their sources: the DevTools engine decodes the browser's PNG
# frames with it. Only zlib's core (no gz* file functions).
set(ZLIB_DIR ${ORV_DEPS}/zlib)
add_library(orv_zlib STATIC
  ${ZLIB_DIR}/adler32.c ${ZLIB_DIR}/compress.c ${ZLIB_DIR}/crc32.c ${ZLIB_DIR}/deflate.c ${ZLIB_DIR}/infback.c
  ${ZLIB_DIR}/inffast.c ${ZLIB_DIR}/inflate.c ${ZLIB_DIR}/inftrees.c ${ZLIB_DIR}/trees.c ${ZLIB_DIR}/uncompr.c
  ${ZLIB_DIR}/zutil.c)
target_include_directories(orv_zlib PUBLIC ${ZLIB_DIR})
target_compile_options(orv_zlib PRIVATE -w)
add_library(spng STATIC ${ORV_DEPS}/libspng/spng/spng.c)
target_include_directories(spng PUBLIC ${ORV_DEPS}/libspng/spng)
target_compile_definitions(spng PUBLIC SPNG_STATIC)
target_compile_options(spng PRIVATE -w -O3)
# Its SSE code is compiled without a CPU check; the 32-bit engine keeps to plain C there (and
# i686 GCC 12 cannot include the intrinsics headers without -msse2).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_compile_definitions(spng PRIVATE SPNG_DISABLE_OPT=1)
endif()
target_link_libraries(spng PUBLIC orv_zlib)

# Dear ImGui with its Win32 and Direct3D 9 back ends and the std::string binding.
set(IMGUI_DIR ${ORV_DEPS}/imgui)
add_library(imgui STATIC
  ${IMGUI_DIR}/imgui.cpp ${IMGUI_DIR}/imgui_draw.cpp ${IMGUI_DIR}/imgui_tables.cpp
  ${IMGUI_DIR}/imgui_widgets.cpp ${IMGUI_DIR}/imgui_demo.cpp
  ${IMGUI_DIR}/backends/imgui_impl_win32.cpp ${IMGUI_DIR}/backends/imgui_impl_dx9.cpp
  ${IMGUI_DIR}/misc/cpp/imgui_stdlib.cpp)
target_include_directories(imgui PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/backends ${IMGUI_DIR}/misc/cpp)
# No ini or log files, and the back end's loader for XInput stays out (no gamepad).
target_compile_definitions(imgui PUBLIC IMGUI_DISABLE_OBSOLETE_FUNCTIONS IMGUI_IMPL_WIN32_DISABLE_GAMEPAD)
target_compile_options(imgui PRIVATE -w)
target_link_libraries(imgui PUBLIC d3d9 dwmapi)

# Fonts embedded as resources 101 (text) and 102 (icons).
set(ORV_TEXT_FONT /usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf)
set(ORV_ICON_FONT ${ORV_DEPS}/fontawesome/fa-solid-900.ttf)

if(ORV_BUILD_TESTS)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
