# The program version comes from project(VERSION) alone: base/version.h is generated into
# TOLV_GENERATED_INCLUDE_DIR, which every module library puts on its include path.
set(TOLV_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
               ${TOLV_GENERATED_INCLUDE_DIR}/base/version.h @ONLY)
