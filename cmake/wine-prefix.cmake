# The Windows test programs run under Wine in a prefix of this build tree, never in the user's
# own. The wine_prefix fixture creates it before the first test (tests running in parallel
# would otherwise race to create it) and stops its server after the last one.
set(QUIBREL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(QUIBREL_WINE_ENVIRONMENT
  "WINEPREFIX=${QUIBREL_WINEPREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml=")
# One server for both loaders, 64-bit and 32-bit.
set(QUIBREL_WINESERVER /usr/lib/wine/wineserver)

# A loader that cannot start at all (the 32-bit one, on a kernel that runs no 32-bit x86
# program) says so rather than failing in silence.
add_test(NAME wine_prefix_create
  COMMAND sh -c "\"$0\" --version >/dev/null 2>&1 || { echo \"$0 cannot start here\"; exit 1; }
    \"$0\" wineboot -i </dev/null >/dev/null 2>&1 && \"$1\" -w"
    ${CMAKE_CROSSCOMPILING_EMULATOR} ${QUIBREL_WINESERVER})
# Stopping a server that already ended on its own is no failure.
add_test(NAME wine_prefix_stop
  COMMAND sh -c "\"$0\" -k 2>/dev/null; \"$0\" -w" ${QUIBREL_WINESERVER})
set_tests_properties(wine_prefix_create PROPERTIES
  FIXTURES_SETUP wine_prefix ENVIRONMENT "${QUIBREL_WINE_ENVIRONMENT}" TIMEOUT 900)
set_tests_properties(wine_prefix_stop PROPERTIES
  FIXTURES_CLEANUP wine_prefix ENVIRONMENT "${QUIBREL_WINE_ENVIRONMENT}" TIMEOUT 120)
