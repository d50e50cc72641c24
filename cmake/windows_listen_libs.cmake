# cw_listen's libraries for Windows: the static builds of libsndfile (with
# its codecs), FFTW, liquid-dsp and PortAudio (WASAPI and MME) that
# scripts/build_windows_libs.sh makes from Debian's sources, in the prefix
# CW_WINDOWS_LIBS (the last line that script writes;
# scripts/build_windows.sh passes it). Defines cw_listen_libs,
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
# Asks pkg-config, over the prefix's own files only (never the build
# machine's), at every configure: a new prefix (a new recipe) is looked into
# afresh.
function(cw_windows_pkg_config out)
  set(ENV{PKG_CONFIG_LIBDIR} "${CW_WINDOWS_LIBS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --static ${ARGN} sndfile fftw3f portaudio-2.0
                  OUTPUT_VARIABLE answer ERROR_VARIABLE problem RESULT_VARIABLE failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR "pkg-config ${ARGN} in ${CW_WINDOWS_LIBS}: ${problem}")
  endif()
  separate_arguments(answer UNIX_COMMAND "${answer}")
  set(${out} ${answer} PARENT_SCOPE)
endfunction()
cw_windows_pkg_config(cw_windows_include_flags --cflags-only-I)
list(TRANSFORM cw_windows_include_flags REPLACE "^-I" "")
cw_windows_pkg_config(cw_windows_link_flags --libs)
# liquid-dsp has no pkg-config file; it links FFTW, so comes first.
set(CW_WINDOWS_LIQUID "${CW_WINDOWS_LIBS}/lib/libliquid.a")

add_library(cw_listen_libs INTERFACE)
target_include_directories(cw_listen_libs SYSTEM INTERFACE ${cw_windows_include_flags})
target_link_libraries(cw_listen_libs INTERFACE "${CW_WINDOWS_LIQUID}" ${cw_windows_link_flags})
