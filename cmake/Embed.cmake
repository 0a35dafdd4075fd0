# tolv_embed(<target> NAME <symbol> ROOT <dir> [EXCLUDE <regex>...])
# Packs every file below ROOT into one blob with an index and links it into <target>.
# The tree is reachable at run time as tolv::EmbeddedTree_<symbol>().
function(tolv_embed target)
  cmake_parse_arguments(E "" "NAME;ROOT" "EXCLUDE;DEPENDS" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${E_ROOT}/*)
  foreach(rx ${E_EXCLUDE})
    list(FILTER files EXCLUDE REGEX "${rx}")
  endforeach()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embed_${E_NAME})
  set(list_file ${out_dir}/files.txt)
  file(MAKE_DIRECTORY ${out_dir})
  string(REPLACE ";" "\n" files_text "${files}")
  file(GENERATE OUTPUT ${list_file} CONTENT "${files_text}\n")
  add_custom_command(
    OUTPUT ${out_dir}/${E_NAME}.blob ${out_dir}/${E_NAME}_embed.cpp
    COMMAND tolv_embed_pack ${E_NAME} ${E_ROOT} ${list_file} ${out_dir}
    DEPENDS tolv_embed_pack ${files} ${list_file} ${E_DEPENDS}
    COMMENT "Embedding ${E_NAME}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_dir}/${E_NAME}_embed.cpp)
  set_source_files_properties(${out_dir}/${E_NAME}_embed.cpp PROPERTIES
    OBJECT_DEPENDS ${out_dir}/${E_NAME}.blob)
endfunction()
