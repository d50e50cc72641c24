# cw_listen's libraries for Windows: the static builds of libsndfile (with
# its codecs), FFTW and liquid-dsp that scripts/build_windows_libs.sh makes
# from Debian's sources, in the prefix CW_WINDOWS_LIBS (the last line that
# script writes; scripts/build_windows.sh passes it). Defines cw_listen_libs,
# the libraries in link order from their own pkg-config files, their headers
# taken as the system's (no warnings from them, as on Linux).
set(CW_WINDOWS_LIBS "" CACHE PATH
    "Prefix of cw_listen's libraries built for Windows (scripts/build_windows_libs.sh)")
if(NOT EXISTS "${CW_WINDOWS_LIBS}/.complete")
  message(FATAL_ERROR
    "cw_listen for Windows needs its libraries built for Windows: run "
    "scripts/build_windows_libs.sh and pass the folder it names as -DCW_WINDOWS_LIBS=, "
    "or turn CW_BUILD_LISTEN off (CW_WINDOWS_LIBS is '${CW_WINDOWS_LIBS}')")
endif()

find_package(PkgConfig REQUIRED)
# Only the prefix's pkg-config files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${CW_WINDOWS_LIBS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
pkg_check_modules(CW_WINDOWS_LISTEN_LIBS REQUIRED sndfile fftw3f)
# liquid-dsp has no pkg-config file; it links FFTW, so comes first.
find_library(CW_WINDOWS_LIQUID liquid PATHS "${CW_WINDOWS_LIBS}/lib" NO_DEFAULT_PATH
             NO_CMAKE_FIND_ROOT_PATH REQUIRED)

add_library(cw_listen_libs INTERFACE)
target_include_directories(cw_listen_libs SYSTEM INTERFACE
                           ${CW_WINDOWS_LISTEN_LIBS_STATIC_INCLUDE_DIRS})
target_link_libraries(cw_listen_libs INTERFACE ${CW_WINDOWS_LIQUID}
                      ${CW_WINDOWS_LISTEN_LIBS_STATIC_LDFLAGS})
