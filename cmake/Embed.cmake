# tolv_embed(<target> NAME <symbol> ROOT <dir> [EXCLUDE <regex>...] [EXTRA <rel> <file>...]
#            [LISTS <list-file>...])
# Packs every file below ROOT into one blob with an index and links it into <target>.
# EXTRA places further files (for instance ones generated at build time) into the tree at
# the relative names given, replacing a file of the same name. LISTS names list files that a
# build step writes (lines "<file>\t<rel>"), for generated trees whose file names are known
# only at build time; the step that writes a list names it as its OUTPUT. The tree is
# reachable at run time as tolv::EmbeddedTree<Symbol>() (sample_vault_en:
# EmbeddedTreeSampleVaultEn()).
function(tolv_embed target)
  cmake_parse_arguments(E "" "NAME;ROOT" "EXCLUDE;DEPENDS;EXTRA;LISTS" ${ARGN})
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
  foreach(l ${E_LISTS})
    string(APPEND files_text "\n@${l}")
  endforeach()
  file(GENERATE OUTPUT ${list_file} CONTENT "${files_text}\n")
  add_custom_command(
    OUTPUT ${out_dir}/${E_NAME}.blob ${out_dir}/${E_NAME}_embed.cpp
    COMMAND tolv_embed_pack ${E_NAME} ${E_ROOT} ${list_file} ${out_dir}
    DEPENDS tolv_embed_pack ${files} ${extra_files} ${list_file} ${E_LISTS} ${E_DEPENDS}
    COMMENT "Embedding ${E_NAME}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_dir}/${E_NAME}_embed.cpp)
  set_source_files_properties(${out_dir}/${E_NAME}_embed.cpp PROPERTIES
    OBJECT_DEPENDS ${out_dir}/${E_NAME}.blob)
endfunction()

# tolv_sample_db_path(<var> <sample>): where the build writes the database of sample tree
# <sample> (sample_vault or sample_vault_en).
function(tolv_sample_db_path var sample)
  set(${var} ${PROJECT_BINARY_DIR}/sample_db/${sample}/tolv.db PARENT_SCOPE)
endfunction()

# tolv_embed_samples(<target>): embeds both sample vaults into <target> with their
# build-time databases as .tolv/tolv.db (tolv::EmbeddedTreeSampleVault{,En}()).
function(tolv_embed_samples target)
  foreach(sample sample_vault sample_vault_en)
    tolv_sample_db_path(db ${sample})
    tolv_embed(${target} NAME ${sample} ROOT ${PROJECT_SOURCE_DIR}/${sample}
               EXCLUDE "/\\.tolv/tolv\\.db"
               EXTRA .tolv/tolv.db ${db}
               DEPENDS tolv_sample_dbs)
  endforeach()
endfunction()
