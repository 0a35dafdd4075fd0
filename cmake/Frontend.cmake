# tolv_vendor_tree(<list-var>): adds the build step that bundles the pinned npm packages into
# the served vendor tree (<build>/vendor, served as /static/vendor/) and sets <list-var> to
# the list file that step writes for tolv_embed's LISTS. The step runs again when the lock
# file or the bundle script changes. Call it from the folder whose target embeds the tree.
function(tolv_vendor_tree var)
  find_program(TOLV_NODE node REQUIRED)
  set(modules ${PROJECT_SOURCE_DIR}/node_modules)
  if(NOT EXISTS ${modules}/esbuild/package.json)
    message(FATAL_ERROR "node_modules lacks esbuild: run scripts/setup.sh (npm ci)")
  endif()
  set(script_dir ${PROJECT_SOURCE_DIR}/tools/frontend)
  file(GLOB entries CONFIGURE_DEPENDS ${script_dir}/entries/*.js)
  set(out ${PROJECT_BINARY_DIR}/vendor)
  set(list ${PROJECT_BINARY_DIR}/vendor-files.txt)
  add_custom_command(
    OUTPUT ${list}
    COMMAND ${TOLV_NODE} ${script_dir}/bundle.mjs ${modules} ${out} ${list}
    DEPENDS ${PROJECT_SOURCE_DIR}/package-lock.json ${script_dir}/bundle.mjs ${entries}
    COMMENT "Bundling the front-end vendor tree"
    VERBATIM)
  set(${var} ${list} PARENT_SCOPE)
endfunction()
