# tolv_embed(<target> NAME <symbol> ROOT <dir> [EXCLUDE <regex>...] [EXTRA <rel> <file>...])
# Packs every file below ROOT into one blob with an index and links it into <target>.
# EXTRA places further files (for instance ones generated at build time) into the tree at
# the relative names given, replacing a file of the same name. The tree is reachable at run
# time as tolv::EmbeddedTree_<symbol>().
function(tolv_embed target)
  cmake_parse_arguments(E "" "NAME;ROOT" "EXCLUDE;DEPENDS;EXTRA" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${E_ROOT}/*)
  foreach(rx ${E_EXCLUDE})
    list(FILTER files EXCLUDE REGEX "${rx}")
  endforeach()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embed_${E_NAME})
  set(list_file ${out_dir}/files.txt)
  file(MAKE_DIRECTORY ${out_dir})
  string(REPLACE ";" "\n" files_text "${files}")
  set(extra_files "")
  list(LENGTH E_EXTRA n_extra)
  if(n_extra GREATER 0)
    math(EXPR last "${n_extra} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET E_EXTRA ${i} rel)
      list(GET E_EXTRA ${j} abs)
      string(APPEND files_text "\n${abs}\t${rel}")
      list(APPEND extra_files ${abs})
    endforeach()
  endif()
  file(GENERATE OUTPUT ${list_file} CONTENT "${files_text}\n")
  add_custom_command(
    OUTPUT ${out_dir}/${E_NAME}.blob ${out_dir}/${E_NAME}_embed.cpp
    COMMAND tolv_embed_pack ${E_NAME} ${E_ROOT} ${list_file} ${out_dir}
    DEPENDS tolv_embed_pack ${files} ${extra_files} ${list_file} ${E_DEPENDS}
    COMMENT "Embedding ${E_NAME}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_dir}/${E_NAME}_embed.cpp)
  set_source_files_properties(${out_dir}/${E_NAME}_embed.cpp PROPERTIES
    OBJECT_DEPENDS ${out_dir}/${E_NAME}.blob)
endfunction()
