# Sourced by the build scripts.
#
# configure_preset PRESET [CMAKE_ARGS...] configures the build of that
# preset in CMakePresets.json. Under CI (CI=true) warnings are errors.
#
# build_preset PRESET [DEPS [CMAKE_ARGS...]] is the recipe every build script
# follows: install what the build lacks (scripts/install_deps.sh DEPS; an
# empty DEPS for the common needs only), configure the preset in the
# repository's root, and build it. CW_JOBS caps the parallel jobs (default:
# one per core).
cw_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

configure_preset() {
  local werror=OFF
  [ "${CI:-}" = true ] && werror=ON
  (cd "$cw_root" && cmake --preset "$1" -DCW_WARNINGS_AS_ERRORS="$werror" "${@:2}" >/dev/null)
}

build_preset() {
  bash "$cw_root/scripts/install_deps.sh" ${2:+"$2"}
  configure_preset "$1" "${@:3}"
  (cd "$cw_root" && cmake --build --preset "$1" --parallel "${CW_JOBS:-$(nproc)}")
}
