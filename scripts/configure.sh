# Sourced by the build scripts: configure_preset PRESET [CMAKE_ARGS...]
# configures the build of that preset in CMakePresets.json. Under CI
# (CI=true) warnings are errors.
configure_preset() {
  local werror=OFF
  [ "${CI:-}" = true ] && werror=ON
  cmake --preset "$1" -DCW_WARNINGS_AS_ERRORS="$werror" "${@:2}" >/dev/null
}
